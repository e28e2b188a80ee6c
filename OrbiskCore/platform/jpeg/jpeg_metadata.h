#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The byte-level marker structure of a JPEG header: listing its segments, spotting files that
// carry more than one picture, and moving an original's metadata onto a re-encoded picture.
// Nothing here decodes image data. Every function is pure and safe to call from any thread.
// Every structural fault of the input raises PhotoProcessingError::invalidJPEG(); no partial
// result is ever returned.
namespace orbisk::JPEGMetadata {

// A half-open range of byte positions, counted from 0 at the first byte of the parsed data.
struct ByteRange {
  int64_t begin = 0;
  int64_t end = 0;  // the first position after the range

  int64_t size() const { return end - begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One marker segment of a JPEG header.
struct Segment {
  // The marker code: the byte that follows the 0xFF introducer (0xE1 for APP1, 0xDB for DQT, ...).
  uint8_t marker = 0;
  // From the segment's first 0xFF byte (any 0xFF fill bytes before the marker code included) up
  // to the first byte after its payload.
  ByteRange range;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// The marker segments between the start-of-image marker and the first start-of-scan (or
// end-of-image) marker, in file order. They lie back to back: the first begins at position 2 and
// each begins where the one before it ends; the last ends where the SOS/EOI marker begins (its
// fill bytes included). Every marker other than SOS and EOI is read with a two-byte length field.
// Raises invalidJPEG for data shorter than 4 bytes, data that does not start with 0xFF 0xD8, a
// byte other than 0xFF where a marker must begin, a length below 2, a segment running past the
// end, or data that ends before an SOS or EOI marker.
std::vector<Segment> segments(std::span<const uint8_t> data);

// True when an APP2 segment of the header carries the multi-picture identifier "MPF\0" at the
// start of its payload, i.e. the file announces further images (such as an HDR gain map) after
// the first one. Fill bytes before the marker code are skipped, so they neither hide nor fake the
// identifier. Raises what segments() raises.
bool hasAuxiliaryImages(std::span<const uint8_t> data);

// A new JPEG made of the re-encoded picture `into` dressed with the metadata of the original
// picture `from`:
//   SOI,
//   every APP0 segment of `into`,
//   every metadata segment of `from` (APP1...APP13, APP15, COM), in the original's order,
//   every other header segment of `into` (APP14 and the coding tables and frame header) in order,
//   every byte of `into` from its first SOS (or EOI) marker to the end, unchanged.
// The original's APP0, APP14 and table segments and the metadata segments that `into` carried are
// left out. Segments are copied whole, fill bytes included. `from` is parsed first; raises what
// segments() raises for either input. Callers refuse multi-picture originals first: their MPF
// segment would point at images that the result does not hold.
std::vector<uint8_t> transplant(std::span<const uint8_t> from, std::span<const uint8_t> into);

}  // namespace orbisk::JPEGMetadata
