#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbisk {

// Bounds-checked reads of a TIFF block (the body of an EXIF segment) in the block's own byte order.
// Every read that would reach past the data answers nothing instead.
struct TIFFReader {
  // The header: byte-order mark, the number 42 and the offset of IFD0.
  static constexpr size_t kHeaderSize = 8;
  // A directory entry: tag, type, count, and the value itself or the offset where it lies.
  static constexpr size_t kEntrySize = 12;
  // The field types of the integers the readers and writers handle.
  static constexpr uint16_t kShort = 3;
  static constexpr uint16_t kLong = 4;

  std::span<const uint8_t> data;
  bool bigEndian = false;

  // A reader for `tiff` when it begins with a TIFF header: a byte-order mark and the number 42.
  static std::optional<TIFFReader> open(std::span<const uint8_t> tiff) {
    if (tiff.size() < kHeaderSize) return std::nullopt;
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

  // The entry count of the directory at `offset`, when the count and every entry lie inside the
  // data (entry i starts at offset + 2 + i * kEntrySize).
  std::optional<uint32_t> entryCount(size_t offset) const {
    const std::optional<uint32_t> count = read(offset, 2);
    if (!count || (data.size() - offset - 2) / kEntrySize < *count) return std::nullopt;
    return count;
  }
};

// Integers written into a TIFF block in its byte order.
struct TIFFWriter {
  std::vector<uint8_t> bytes;
  bool bigEndian = false;

  // Appends `value` as `size` bytes (1 to 4).
  void put(uint32_t value, size_t size) {
    bytes.resize(bytes.size() + size);
    patch(bytes.size() - size, value, size);
  }

  // Overwrites the `size` bytes at `offset`, which must lie inside the block.
  void patch(size_t offset, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const size_t shift = 8 * (bigEndian ? size - 1 - i : i);
      bytes[offset + i] = static_cast<uint8_t>(value >> shift);
    }
  }
};

// The value of a SHORT or LONG entry `tag` with count 1 in IFD0 of `tiff` (which starts with the
// "II*\0" or "MM\0*" header): single values such as EXIF's Orientation or an MPF segment's
// NumberOfImages. Absent when the structure is unreadable or the entry is missing.
std::optional<uint32_t> tiffIFD0Integer(std::span<const uint8_t> tiff, uint16_t tag);

}  // namespace orbisk
