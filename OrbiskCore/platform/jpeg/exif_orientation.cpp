#include "OrbiskCore/platform/jpeg/exif_orientation.h"

#include <cstddef>

namespace orbisk {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;

struct TIFFReader {
  std::span<const uint8_t> data;
  bool bigEndian = false;

  std::optional<uint32_t> read(size_t offset, size_t bytes) const {
    if (offset > data.size() || bytes > data.size() - offset) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const uint32_t byte = data[offset + (bigEndian ? i : bytes - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
};

}  // namespace

std::optional<uint32_t> tiffIFD0Integer(std::span<const uint8_t> tiff, uint16_t tag) {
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
  const std::optional<uint32_t> ifd = reader.read(4, 4);
  if (!ifd) return std::nullopt;
  const std::optional<uint32_t> count = reader.read(*ifd, 2);
  if (!count) return std::nullopt;
  // The entries must all lie inside the data; a count beyond it is a broken directory.
  if ((tiff.size() - *ifd - 2) / kEntrySize < *count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    const size_t entry = *ifd + 2 + i * kEntrySize;
    if (reader.read(entry, 2) != tag) continue;
    const std::optional<uint32_t> type = reader.read(entry + 2, 2);
    if (reader.read(entry + 4, 4) != 1u) return std::nullopt;
    // A count-1 value sits in the first bytes of the value field, in the file's byte order.
    if (type == kTypeShort) return reader.read(entry + 8, 2);
    if (type == kTypeLong) return reader.read(entry + 8, 4);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> exifOrientation(std::span<const uint8_t> tiff) {
  const std::optional<uint32_t> value = tiffIFD0Integer(tiff, kOrientationTag);
  if (!value || *value < 1 || *value > 8) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace orbisk
