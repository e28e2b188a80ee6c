// Feeds two JPEG headers to the segment parser, the multi-picture check and the metadata transplant.
// Input layout: a two-byte big-endian length n, then n bytes of the original, then the encoded file
// (n is cut to what is there). Each part is copied into its own buffer so that AddressSanitizer
// sees any read past either end.
//
// Checked: the only failure is invalidJPEG, the three calls agree on what is malformed, listed
// segments lie back to back inside the data with their payloads at their ends, and a transplant of
// two parsable inputs parses again into the expected segments and keeps the encoded file's image
// data byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"

namespace {

using orbisk::PhotoProcessingError;
using orbisk::JPEGMetadata::Segment;
using Bytes = std::vector<uint8_t>;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkInvalidJPEG(const PhotoProcessingError& error) {
  check(error.kind() == PhotoProcessingError::Kind::invalidJPEG);
}

bool isMetadata(uint8_t marker) { return (marker >= 0xE1 && marker <= 0xED) || marker == 0xEF || marker == 0xFE; }

// Where the image data begins: the end of the last listed segment, or right after SOI.
size_t tailOf(const std::vector<Segment>& list) {
  return list.empty() ? 2 : static_cast<size_t>(list.back().range.end);
}

std::optional<std::vector<Segment>> parse(const Bytes& data) {
  std::optional<std::vector<Segment>> list;
  try {
    list = orbisk::JPEGMetadata::segments(data);
  } catch (const PhotoProcessingError& error) {
    checkInvalidJPEG(error);
    return std::nullopt;
  }
  int64_t position = 2;
  for (const Segment& segment : *list) {
    check(segment.range.begin == position);
    check(segment.range.size() >= 4 && segment.range.end <= static_cast<int64_t>(data.size()));
    check(data[static_cast<size_t>(segment.range.begin)] == 0xFF);
    check(segment.marker != 0xFF && segment.marker != 0xD9 && segment.marker != 0xDA);
    // The payload is what follows the marker code and length field, up to the segment's end.
    check(segment.payload.size() + 4 <= static_cast<size_t>(segment.range.size()));
    check(segment.payload.data() + segment.payload.size() == data.data() + segment.range.end);
    position = segment.range.end;
  }
  const size_t tail = tailOf(*list);
  check(tail + 2 <= data.size() && data[tail] == 0xFF);
  return list;
}

void checkAuxiliaryImages(const Bytes& data, bool parses) {
  try {
    orbisk::JPEGMetadata::hasAuxiliaryImages(data);
    check(parses);
  } catch (const PhotoProcessingError& error) {
    checkInvalidJPEG(error);
    check(!parses);
  }
}

void checkTransplant(const Bytes& from, const Bytes& into, const std::optional<std::vector<Segment>>& fromSegments,
                     const std::optional<std::vector<Segment>>& intoSegments) {
  Bytes out;
  try {
    out = orbisk::JPEGMetadata::transplant(from, into);
  } catch (const PhotoProcessingError& error) {
    checkInvalidJPEG(error);
    check(!fromSegments || !intoSegments);
    return;
  }
  check(fromSegments && intoSegments);

  // The encoder's APP0s, the original's metadata, the encoder's other segments, each whole.
  std::vector<Segment> expected;
  for (const Segment& segment : *intoSegments)
    if (segment.marker == 0xE0) expected.push_back(segment);
  for (const Segment& segment : *fromSegments)
    if (isMetadata(segment.marker)) expected.push_back(segment);
  for (const Segment& segment : *intoSegments)
    if (segment.marker != 0xE0 && !isMetadata(segment.marker)) expected.push_back(segment);

  const std::optional<std::vector<Segment>> outSegments = parse(out);
  check(outSegments.has_value());
  check(outSegments->size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    check((*outSegments)[i].marker == expected[i].marker);
    check((*outSegments)[i].range.size() == expected[i].range.size());
  }
  const size_t intoTail = tailOf(*intoSegments);
  const size_t outTail = tailOf(*outSegments);
  check(out.size() - outTail == into.size() - intoTail);
  check(std::equal(into.begin() + static_cast<std::ptrdiff_t>(intoTail), into.end(),
                   out.begin() + static_cast<std::ptrdiff_t>(outTail)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> input(data, size);
  const size_t split = std::min<size_t>(static_cast<size_t>(input[0]) << 8 | input[1], size - 2);
  const Bytes from(input.begin() + 2, input.begin() + 2 + static_cast<std::ptrdiff_t>(split));
  const Bytes into(input.begin() + 2 + static_cast<std::ptrdiff_t>(split), input.end());

  const std::optional<std::vector<Segment>> fromSegments = parse(from);
  const std::optional<std::vector<Segment>> intoSegments = parse(into);
  checkAuxiliaryImages(from, fromSegments.has_value());
  checkAuxiliaryImages(into, intoSegments.has_value());
  checkTransplant(from, into, fromSegments, intoSegments);
  return 0;
}
