#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

// The JPEG header as the pipeline's metadata handling sees it: listing its segments, spotting files
// that carry more than one picture, and moving an original's metadata onto a re-encoded picture.
// Built on walkJPEG's strict header reading; nothing here decodes image data. Every function is
// pure and safe to call from any thread. Every structural fault of the input raises
// PhotoProcessingError::invalidJPEG(); no partial result is ever returned.
namespace orbisk::JPEGMetadata {

using ByteRange = orbisk::ByteRange;
using Segment = JPEGSegment;

// The marker segments between the start-of-image marker and the first start-of-scan (or
// end-of-image) marker, in file order: the headerSegments of walkJPEG(data,
// JPEGReading::headerSegments). They lie back to back: the first begins at position 2 and each
// begins where the one before it ends; the last ends where the SOS/EOI marker begins (its fill
// bytes included). Every marker other than SOS and EOI is read with a two-byte length field.
// Raises invalidJPEG for data shorter than 4 bytes, data that does not start with 0xFF 0xD8, a
// byte other than 0xFF where a marker must begin, a length below 2, a segment running past the
// end, or data that ends before an SOS or EOI marker.
std::vector<Segment> segments(std::span<const uint8_t> data);

// True when an APP2 segment of the header carries the multi-picture identifier "MPF\0" at the
// start of its payload (jpegMultiPictureSegment), i.e. the file announces further images (such as
// an HDR gain map) after the first one. Fill bytes before the marker code are skipped, so they
// neither hide nor fake the identifier. Raises what segments() raises.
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
// The same with the original's segments() already listed (`fromSegments`, views into `from`), so
// that an original dressing many candidates is read once. Raises what segments() raises for `into`.
std::vector<uint8_t> transplant(const std::vector<Segment>& fromSegments, std::span<const uint8_t> from,
                                std::span<const uint8_t> into);

}  // namespace orbisk::JPEGMetadata
