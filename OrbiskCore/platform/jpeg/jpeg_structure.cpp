#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

#include <algorithm>
#include <cstring>

#include "OrbiskCore/platform/jpeg/jpeg_markers.h"

namespace orbisk {
namespace {

using jpeg_marker::isFrameHeader;
using jpeg_marker::isRestart;
using jpeg_marker::kAPP0;
using jpeg_marker::kAPP15;
using jpeg_marker::kCOM;
using jpeg_marker::kEOI;
using jpeg_marker::kIntroducer;
using jpeg_marker::kSOI;
using jpeg_marker::kSOS;
using jpeg_marker::kStuffedZero;
using jpeg_marker::kTEM;

// The offset of the FF that starts the first marker after entropy-coded data beginning at
// `position`; absent when the data ends first.
std::optional<size_t> endOfScanData(std::span<const uint8_t> data, size_t position) {
  while (position < data.size()) {
    const void* found = std::memchr(data.data() + position, kIntroducer, data.size() - position);
    if (!found) return std::nullopt;
    size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(found) - data.data());
    // Fill bytes: a run of FF before the marker code.
    size_t next = ff + 1;
    while (next < data.size() && data[next] == kIntroducer) ++next;
    if (next >= data.size()) return std::nullopt;
    const uint8_t code = data[next];
    if (code == kStuffedZero || isRestart(code)) {
      position = next + 1;  // a stuffed data byte or a restart marker: still inside the scan
      continue;
    }
    return next - 1;  // the FF right before the marker code
  }
  return std::nullopt;
}

}  // namespace

JPEGStructure walkJPEG(std::span<const uint8_t> data, JPEGReading reading) {
  JPEGStructure result;
  // The header reading accounts for every byte: SOI and at least one more marker, and nothing
  // between one segment and the next.
  const bool strict = reading == JPEGReading::headerSegments;
  const size_t minimumSize = strict ? 4 : 2;
  if (data.size() < minimumSize || data[0] != kIntroducer || data[1] != kSOI) return result;  // malformed
  bool sawFrame = false;
  size_t position = 2;
  while (true) {
    if (strict) {
      if (position >= data.size()) {
        result.outcome = JPEGWalkOutcome::truncated;
        return result;
      }
      if (data[position] != kIntroducer) return result;  // malformed: a byte that belongs to no segment
    } else {
      // Like libjpeg, step over stray bytes before a marker.
      while (position < data.size() && data[position] != kIntroducer) ++position;
    }
    const size_t segmentBegin = position;
    // Fill bytes: a run of FF before the marker code.
    while (position + 1 < data.size() && data[position + 1] == kIntroducer) ++position;
    if (position + 1 >= data.size()) {
      result.outcome = JPEGWalkOutcome::truncated;
      return result;
    }
    const uint8_t marker = data[position + 1];
    position += 2;
    if (strict) {
      if (marker == kEOI || marker == kSOS) {
        result.outcome = JPEGWalkOutcome::complete;
        return result;
      }
    } else {
      if (marker == kStuffedZero || marker == kTEM || isRestart(marker)) continue;  // no length, nothing to read
      if (marker == kSOI) return result;  // malformed: a second start inside the image
      if (marker == kEOI) {
        if (result.scans == 0) return result;  // malformed: no image data
        result.outcome = JPEGWalkOutcome::complete;
        result.endOfImage = position;
        return result;
      }
    }
    if (position + 2 > data.size()) {
      result.outcome = JPEGWalkOutcome::truncated;
      return result;
    }
    const size_t length = static_cast<size_t>(data[position]) << 8 | data[position + 1];
    if (length < 2) return result;  // malformed
    if (length > data.size() - position) {
      result.outcome = JPEGWalkOutcome::truncated;
      return result;
    }
    const JPEGSegment segment{marker,
                              {static_cast<int64_t>(segmentBegin), static_cast<int64_t>(position + length)},
                              data.subspan(position + 2, length - 2)};
    position += length;
    if (isFrameHeader(marker)) sawFrame = true;
    if (marker != kSOS) {
      if (result.scans == 0) {
        result.headerSegments.push_back(segment);
      } else if ((marker >= kAPP0 && marker <= kAPP15) || marker == kCOM) {
        result.metadataBetweenScans = true;
      }
      continue;
    }
    if (!sawFrame) return result;  // malformed: a scan before any frame header
    ++result.scans;
    const std::optional<size_t> scanEnd = endOfScanData(data, position);
    if (!scanEnd) {
      result.outcome = JPEGWalkOutcome::truncated;
      return result;
    }
    result.scanList.push_back({segment, {static_cast<int64_t>(position), static_cast<int64_t>(*scanEnd)}});
    position = *scanEnd;
  }
}

std::optional<size_t> endOfImage(std::span<const uint8_t> jpeg) {
  const JPEGStructure structure = walkJPEG(jpeg);
  if (structure.outcome != JPEGWalkOutcome::complete) return std::nullopt;
  return structure.endOfImage;
}

std::optional<JPEGExtent> jpegExtent(std::span<const uint8_t> jpeg) { return jpegExtent(walkJPEG(jpeg), jpeg); }

std::optional<JPEGExtent> jpegExtent(const JPEGStructure& walk, std::span<const uint8_t> jpeg) {
  if (walk.outcome != JPEGWalkOutcome::complete || walk.endOfImage > jpeg.size()) return std::nullopt;
  const std::span<const uint8_t> tail = jpeg.subspan(walk.endOfImage);
  const bool padding = tail.size() <= kMaxStrayTrailingBytes ||
                       std::all_of(tail.begin(), tail.end(), [](uint8_t byte) { return byte == 0x00 || byte == 0xFF; });
  return JPEGExtent{walk.endOfImage, !padding};
}

}  // namespace orbisk
