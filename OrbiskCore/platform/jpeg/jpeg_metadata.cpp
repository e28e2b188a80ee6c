#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"

#include <cstddef>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_markers.h"

namespace orbisk::JPEGMetadata {
namespace {

using jpeg_marker::kAPP0;
using jpeg_marker::kAPP1;
using jpeg_marker::kAPP13;
using jpeg_marker::kAPP15;
using jpeg_marker::kCOM;
using jpeg_marker::kIntroducer;
using jpeg_marker::kSOI;

constexpr size_t kSOISize = 2;

[[noreturn]] void fail() { throw PhotoProcessingError::invalidJPEG(); }

bool isMetadata(uint8_t marker) {
  return (marker >= kAPP1 && marker <= kAPP13) || marker == kAPP15 || marker == kCOM;
}

std::span<const uint8_t> bytesOf(std::span<const uint8_t> data, const Segment& segment) {
  return data.subspan(static_cast<size_t>(segment.range.begin), static_cast<size_t>(segment.range.size()));
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<Segment> segments(std::span<const uint8_t> data) {
  JPEGStructure header = walkJPEG(data, JPEGReading::headerSegments);
  if (header.outcome != JPEGWalkOutcome::complete) fail();
  return std::move(header.headerSegments);
}

bool hasAuxiliaryImages(std::span<const uint8_t> data) { return jpegMultiPictureSegment(segments(data)) != nullptr; }

std::vector<uint8_t> transplant(std::span<const uint8_t> from, std::span<const uint8_t> into) {
  return transplant(segments(from), from, into);
}

std::vector<uint8_t> transplant(const std::vector<Segment>& originalSegments, std::span<const uint8_t> from,
                                std::span<const uint8_t> into) {
  const std::vector<Segment> encodedSegments = segments(into);
  // Everything from the encoder's first SOS (or EOI) on is its image data; copy it in one piece.
  const size_t tail = encodedSegments.empty() ? kSOISize : static_cast<size_t>(encodedSegments.back().range.end);

  size_t metadataSize = 0;
  for (const Segment& segment : originalSegments)
    if (isMetadata(segment.marker)) metadataSize += static_cast<size_t>(segment.range.size());
  std::vector<uint8_t> result;
  result.reserve(into.size() + metadataSize);
  result.push_back(kIntroducer);
  result.push_back(kSOI);
  // The encoder's JFIF header stays first, where readers look for it.
  for (const Segment& segment : encodedSegments)
    if (segment.marker == kAPP0) append(result, bytesOf(into, segment));
  // The original's metadata replaces whatever metadata the encoder wrote.
  for (const Segment& segment : originalSegments)
    if (isMetadata(segment.marker)) append(result, bytesOf(from, segment));
  // The encoder's Adobe segment and coding tables describe its own compressed data: keep them all.
  for (const Segment& segment : encodedSegments)
    if (segment.marker != kAPP0 && !isMetadata(segment.marker)) append(result, bytesOf(into, segment));
  append(result, into.subspan(tail));
  return result;
}

}  // namespace orbisk::JPEGMetadata
