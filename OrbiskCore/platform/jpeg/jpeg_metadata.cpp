#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::JPEGMetadata {
namespace {

constexpr uint8_t kIntroducer = 0xFF;  // begins every marker; repeated, it is a fill byte
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kAPP0 = 0xE0;
constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP2 = 0xE2;
constexpr uint8_t kAPP13 = 0xED;
constexpr uint8_t kAPP15 = 0xEF;
constexpr uint8_t kCOM = 0xFE;

constexpr size_t kSOISize = 2;
constexpr size_t kMinimumFileSize = 4;  // SOI and at least one more marker
constexpr size_t kMarkerCodeSize = 1;
constexpr size_t kLengthFieldSize = 2;  // big-endian, counts itself and the payload
constexpr std::array<uint8_t, 4> kMultiPictureIdentifier = {0x4D, 0x50, 0x46, 0x00};  // "MPF\0"

[[noreturn]] void fail() { throw PhotoProcessingError::invalidJPEG(); }

bool isMetadata(uint8_t marker) {
  return (marker >= kAPP1 && marker <= kAPP13) || marker == kAPP15 || marker == kCOM;
}

std::span<const uint8_t> bytesOf(std::span<const uint8_t> data, const Segment& segment) {
  return data.subspan(static_cast<size_t>(segment.range.begin), static_cast<size_t>(segment.range.size()));
}

// The payload of a listed segment: what follows its fill bytes, marker code and length field.
std::span<const uint8_t> payloadOf(std::span<const uint8_t> data, const Segment& segment) {
  const std::span<const uint8_t> bytes = bytesOf(data, segment);
  size_t code = 0;
  while (code < bytes.size() && bytes[code] == kIntroducer) ++code;
  const size_t payload = code + kMarkerCodeSize + kLengthFieldSize;
  if (payload > bytes.size()) return {};
  return bytes.subspan(payload);
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<Segment> segments(std::span<const uint8_t> data) {
  const size_t size = data.size();
  if (size < kMinimumFileSize || data[0] != kIntroducer || data[1] != kSOI) fail();
  std::vector<Segment> list;
  size_t pos = kSOISize;
  for (;;) {
    if (pos >= size) fail();  // the header ended without a scan or an end marker
    if (data[pos] != kIntroducer) fail();
    const size_t start = pos;
    while (pos < size && data[pos] == kIntroducer) ++pos;
    if (pos >= size) fail();
    const uint8_t marker = data[pos];
    if (marker == kEOI || marker == kSOS) return list;
    if (size - pos <= kLengthFieldSize) fail();  // the length field would run past the end
    const size_t length = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
    if (length < kLengthFieldSize) fail();
    if (length > size - pos - kMarkerCodeSize) fail();  // the payload would run past the end
    const size_t end = pos + kMarkerCodeSize + length;
    list.push_back({marker, {static_cast<int64_t>(start), static_cast<int64_t>(end)}});
    pos = end;
  }
}

bool hasAuxiliaryImages(std::span<const uint8_t> data) {
  for (const Segment& segment : segments(data)) {
    if (segment.marker != kAPP2) continue;
    // Look past fill bytes to the payload itself: counting a fixed four bytes from the segment's
    // first byte would miss the identifier after fill bytes, or find one in the length field.
    const std::span<const uint8_t> payload = payloadOf(data, segment);
    if (payload.size() >= kMultiPictureIdentifier.size() &&
        std::equal(kMultiPictureIdentifier.begin(), kMultiPictureIdentifier.end(), payload.begin()))
      return true;
  }
  return false;
}

std::vector<uint8_t> transplant(std::span<const uint8_t> from, std::span<const uint8_t> into) {
  const std::vector<Segment> originalSegments = segments(from);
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
