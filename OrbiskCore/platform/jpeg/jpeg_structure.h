#pragma once

// The byte structure of a JPEG, read without decoding anything: its marker segments, its scans and
// where its image ends. Header segments are stepped over by their lengths, entropy-coded data byte
// by byte (FF 00 is a stuffed data byte, FF D0...D7 are restart markers inside the scan, FF FF...
// are fill bytes before a marker). Every reader of JPEG structure in Orbisk goes through walkJPEG:
// the image source, the limits checked before decoding, the gate that decides whether a photo may
// be touched, the search, the metadata transplant and the lossless floor. A photo is walked once,
// when its ImageSource opens it; later readers take that walk from the source instead of walking
// the bytes again. Every read is bounds-checked; the functions are pure and safe to call from any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbisk {

// A half-open range of byte positions, counted from 0 at the first byte of the walked data.
struct ByteRange {
  int64_t begin = 0;
  int64_t end = 0;  // the first position after the range

  int64_t size() const { return end - begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One marker segment: 0xFF (and any 0xFF fill bytes), the marker code, a two-byte big-endian length
// that counts itself and the payload, then the payload.
struct JPEGSegment {
  JPEGSegment() = default;
  JPEGSegment(uint8_t marker, ByteRange range, std::span<const uint8_t> payload = {})
      : marker(marker), range(range), payload(payload) {}

  // The marker code: the byte that follows the 0xFF introducer (0xE1 for APP1, 0xDB for DQT, ...).
  uint8_t marker = 0;
  // From the segment's first 0xFF byte (fill bytes before the marker code included) up to the first
  // byte after its payload.
  ByteRange range;
  // What follows the length field: a view of the walked data, valid as long as that data is.
  std::span<const uint8_t> payload;

  // The same marker over the same bytes of the walked data.
  friend bool operator==(const JPEGSegment& a, const JPEGSegment& b) {
    return a.marker == b.marker && a.range == b.range;
  }
};

// How strictly the walk reads the header (everything before the first scan).
enum class JPEGReading {
  // As libjpeg reads a file to decode it: stray bytes before a marker are stepped over, RSTn, TEM
  // and FF 00 carry no length, a second start-of-image is malformed; the walk goes on through every
  // scan to the end-of-image marker of the last one.
  decoder,
  // Every header byte accounted for, as the metadata transplant copies the header segment by
  // segment: data of at least 4 bytes, each marker beginning where the segment before it ended,
  // every marker other than SOS and EOI read with a length field (a stray RSTn, TEM or second SOI
  // too). The walk stops at the first SOS or EOI marker: what follows is not read.
  headerSegments,
};

enum class JPEGWalkOutcome {
  complete,   // decoder: reached the end-of-image marker after at least one scan;
              // headerSegments: reached the first SOS or EOI marker
  truncated,  // the data ended inside a segment or a scan, or before the marker the walk looks for
  malformed,  // not a JPEG, a scan before any frame header, end-of-image without a scan, a byte
              // other than 0xFF where a marker must begin (headerSegments), a length below 2, ...
};

// One scan of the image: its SOS segment and the entropy-coded data that follows it, up to the
// marker that ends the scan (restart markers, stuffed bytes and fill bytes counted in).
struct JPEGScan {
  JPEGSegment header;
  ByteRange data;
};

struct JPEGStructure {
  JPEGWalkOutcome outcome = JPEGWalkOutcome::malformed;
  // Every segment before the first scan, in file order. After a headerSegments walk that is
  // complete they lie back to back: the first begins at position 2, each where the one before it
  // ends, and the last ends where the SOS/EOI marker (its fill bytes included) begins.
  std::vector<JPEGSegment> headerSegments;
  size_t scans = 0;
  // The scans whose data the walk reached the end of, in file order (decoder walks only).
  std::vector<JPEGScan> scanList;
  // An APPn or COM segment lies between two scans (libjpeg hands such segments out with the
  // header's once it has read the scans).
  bool metadataBetweenScans = false;
  size_t endOfImage = 0;  // complete decoder walk: the offset just past the end-of-image marker
};

// Walks `jpeg` from its start-of-image marker, as `reading` says. A decoder walk ends at the
// end-of-image marker that ends the primary image's last scan: bytes after it (an appended image,
// trailing garbage) are not read.
JPEGStructure walkJPEG(std::span<const uint8_t> jpeg, JPEGReading reading = JPEGReading::decoder);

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
// The same from a decoder walk of `jpeg` already made.
std::optional<JPEGExtent> jpegExtent(const JPEGStructure& walk, std::span<const uint8_t> jpeg);

}  // namespace orbisk
