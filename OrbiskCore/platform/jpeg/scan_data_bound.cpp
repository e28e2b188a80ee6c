#include "OrbiskCore/platform/jpeg/scan_data_bound.h"

#include <algorithm>
#include <array>
#include <optional>

#include "OrbiskCore/platform/jpeg/jpeg_markers.h"

namespace orbisk {
namespace {

constexpr size_t kMaxComponents = 4;

enum class Coding { sequentialHuffman, progressiveHuffman, other };

struct FrameComponent {
  uint8_t id = 0;
  uint64_t blocks = 0;  // the component's own blocks: rows and columns rounded up to whole blocks
};

struct Frame {
  Coding coding = Coding::other;
  std::array<FrameComponent, kMaxComponents> components{};
  size_t componentCount = 0;
};

uint64_t roundedUpQuotient(uint64_t dividend, uint64_t divisor) { return (dividend + divisor - 1) / divisor; }

// The frame header's size and components; absent when it cannot be read (libjpeg refuses it then).
std::optional<Frame> readFrame(const JPEGSegment& segment) {
  Frame frame;
  switch (segment.marker) {
    case jpeg_marker::kSOF0:
    case jpeg_marker::kSOF1: frame.coding = Coding::sequentialHuffman; break;
    case jpeg_marker::kSOF2: frame.coding = Coding::progressiveHuffman; break;
    default: frame.coding = Coding::other; return frame;
  }
  const std::span<const uint8_t> p = segment.payload;
  if (p.size() < 6) return std::nullopt;
  const uint64_t height = uint64_t{p[1]} << 8 | p[2];
  const uint64_t width = uint64_t{p[3]} << 8 | p[4];
  const size_t count = p[5];
  if (count == 0 || count > kMaxComponents || p.size() < 6 + 3 * count) return std::nullopt;
  uint64_t maxH = 1;
  uint64_t maxV = 1;
  for (size_t c = 0; c < count; ++c) {
    const uint8_t sampling = p[6 + 3 * c + 1];
    const uint64_t h = sampling >> 4;
    const uint64_t v = sampling & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
    maxH = std::max(maxH, h);
    maxV = std::max(maxV, v);
  }
  for (size_t c = 0; c < count; ++c) {
    const uint8_t sampling = p[6 + 3 * c + 1];
    // As libjpeg sizes each component: its share of the picture, in whole 8 x 8 blocks.
    const uint64_t columns = roundedUpQuotient(width * (sampling >> 4), maxH * 8);
    const uint64_t rows = roundedUpQuotient(height * (sampling & 15), maxV * 8);
    frame.components[c] = FrameComponent{p[6 + 3 * c], columns * rows};
  }
  frame.componentCount = count;
  return frame;
}

// The fewest bits the scan's data takes; 0 where there is no floor or the header cannot be read.
uint64_t scanFloorBits(const Frame& frame, const JPEGSegment& header) {
  const std::span<const uint8_t> p = header.payload;
  if (p.empty()) return 0;
  const size_t count = p[0];
  if (p.size() < 1 + 2 * count + 3) return 0;
  const uint8_t spectralStart = p[1 + 2 * count];
  uint64_t bitsPerBlock = 0;
  if (frame.coding == Coding::sequentialHuffman) {
    bitsPerBlock = 2;
  } else if (frame.coding == Coding::progressiveHuffman && spectralStart == 0) {
    bitsPerBlock = 1;  // a DC difference symbol, or a refinement bit
  }
  if (bitsPerBlock == 0) return 0;
  uint64_t blocks = 0;
  for (size_t i = 0; i < count; ++i) {
    // Each component's own blocks: an interleaved scan codes at least these (and the padding
    // blocks of its last row and column of MCUs besides).
    for (size_t c = 0; c < frame.componentCount; ++c) {
      if (frame.components[c].id == p[1 + 2 * i]) {
        blocks += frame.components[c].blocks;
        break;
      }
    }
  }
  return blocks * bitsPerBlock;
}

}  // namespace

bool scansCanHoldTheirBlocks(const JPEGStructure& structure) {
  std::optional<Frame> frame;
  for (const JPEGSegment& segment : structure.headerSegments) {
    // SOF0...SOF15; C4 (DHT), C8 (JPG) and CC (DAC) are no frame headers.
    if (jpeg_marker::isFrameHeader(segment.marker)) {
      frame = readFrame(segment);
      break;
    }
  }
  if (!frame || frame->coding == Coding::other) return true;
  for (const JPEGScan& scan : structure.scanList) {
    const uint64_t floorBits = scanFloorBits(*frame, scan.header);
    if (static_cast<uint64_t>(scan.data.size()) * 8 < floorBits) return false;
  }
  return true;
}

}  // namespace orbisk
