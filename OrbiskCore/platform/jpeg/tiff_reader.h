#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orbisk {

// Bounds-checked reads of a TIFF block (the body of an EXIF segment) in the block's own byte order.
// Every read that would reach past the data answers nothing instead.
struct TIFFReader {
  std::span<const uint8_t> data;
  bool bigEndian = false;

  // A reader for `tiff` when it begins with a TIFF header: a byte-order mark and the number 42.
  static std::optional<TIFFReader> open(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    TIFFReader reader{tiff};
    if (tiff[0] == 'I' && tiff[1] == 'I') {
      reader.bigEndian = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
      reader.bigEndian = true;
    } else {
      return std::nullopt;
    }
    if (reader.read(2, 2) != 42u) return std::nullopt;
    return reader;
  }

  // The unsigned integer of `size` bytes (1 to 4) at `offset`.
  std::optional<uint32_t> read(size_t offset, size_t size) const {
    if (offset > data.size() || size > data.size() - offset) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | data[offset + (bigEndian ? i : size - 1 - i)];
    return value;
  }
};

}  // namespace orbisk
