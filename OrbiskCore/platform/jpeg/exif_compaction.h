#pragma once

// Rewrites TIFF-structured EXIF data (the bytes after "Exif\0\0") so that it holds only what its
// directories reference, for EXIF blocks that are too large for one JPEG APP1 segment (phones
// write up to a few hundred kilobytes, much of it slack or an embedded thumbnail).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbisk {

// A new TIFF block in the same byte order with IFD0, its EXIF, GPS and interoperability
// directories and (when `keepThumbnail`) IFD1 with its JPEG thumbnail, each directory followed by
// the values it points at, without gaps beyond word alignment. Every entry keeps its tag, type,
// count and value bytes; maker notes and other opaque values are carried as they are.
// Entries that cannot be carried faithfully are left out rather than written wrong: those whose
// type is unknown or whose value lies outside the data, pointers to directories that cannot be
// read (or are reached twice), and strip and tile offsets, whose data this rewrite does not move.
// Absent when IFD0 cannot be read or the result would be larger than `maxSize` bytes (writing
// stops there, so a block whose entries share one large value many times costs no more).
// Every read is bounds-checked.
std::optional<std::vector<uint8_t>> compactEXIF(std::span<const uint8_t> tiff, bool keepThumbnail, size_t maxSize);

}  // namespace orbisk
