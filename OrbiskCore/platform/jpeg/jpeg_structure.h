#pragma once

// Walks a JPEG's markers and scans without decoding anything: header segments are stepped over by
// their lengths, entropy-coded data byte by byte (FF 00 is a stuffed data byte, FF D0...D7 are
// restart markers inside the scan, FF FF... are fill bytes before a marker).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbisk {

struct JPEGSegment {
  uint8_t marker = 0;  // the byte after FF: 0xE0...0xEF APPn, 0xFE COM, 0xC0 SOF0, ...
  size_t offset = 0;   // of the FF that starts the segment
  std::span<const uint8_t> payload;  // after the two length bytes
};

enum class JPEGWalkOutcome {
  complete,   // reached the end-of-image marker after at least one scan
  truncated,  // the data ended inside a segment or a scan, or before end-of-image
  malformed,  // not a JPEG, a scan before any frame header, end-of-image without a scan, ...
};

struct JPEGStructure {
  JPEGWalkOutcome outcome = JPEGWalkOutcome::malformed;
  std::vector<JPEGSegment> headerSegments;  // every segment before the first scan, in file order
  size_t scans = 0;
  // An APPn or COM segment lies between two scans (libjpeg hands such segments out with the
  // header's once it has read the scans).
  bool metadataBetweenScans = false;
  size_t endOfImage = 0;  // complete: offset just past the end-of-image marker
};

// Walks the primary image of `jpeg` from its start-of-image marker to the end-of-image marker that
// ends its last scan. Bytes after that marker (an appended image, trailing garbage) are not read.
JPEGStructure walkJPEG(std::span<const uint8_t> jpeg);

// The offset just past the end-of-image marker that ends the primary image; absent when the walk
// does not reach it (truncated or malformed data).
std::optional<size_t> endOfImage(std::span<const uint8_t> jpeg);

// Bytes after the end-of-image marker that are left over, not data: fewer than this many bytes of
// anything (cameras leave a few stray bytes), or any number of bytes that are each 0x00 or 0xFF.
inline constexpr size_t kMaxStrayTrailingBytes = 31;

// Where a complete JPEG's primary image ends, and what follows it.
struct JPEGExtent {
  size_t imageEnd = 0;        // just past the end-of-image marker of the last scan
  bool appendedData = false;  // more than padding follows: another image, a depth map, a clip, ...
};

// The one judgement of how a JPEG file ends, shared by every reader that decides whether a photo
// may be touched. Absent when the walk does not reach the end-of-image marker (truncated or
// malformed data). Padding after the image is no part of the photo: a re-encode may drop it.
std::optional<JPEGExtent> jpegExtent(std::span<const uint8_t> jpeg);

}  // namespace orbisk
