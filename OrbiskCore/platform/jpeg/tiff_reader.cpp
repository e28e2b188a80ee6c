#include "OrbiskCore/platform/jpeg/tiff_reader.h"

namespace orbisk {

std::optional<uint32_t> tiffIFD0Integer(std::span<const uint8_t> tiff, uint16_t tag) {
  const std::optional<TIFFReader> opened = TIFFReader::open(tiff);
  if (!opened) return std::nullopt;
  const TIFFReader& reader = *opened;
  const std::optional<uint32_t> ifd = reader.read(4, 4);
  if (!ifd) return std::nullopt;
  // A count beyond the data is a broken directory.
  const std::optional<uint32_t> count = reader.entryCount(*ifd);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    const size_t entry = *ifd + 2 + i * TIFFReader::kEntrySize;
    if (reader.read(entry, 2) != tag) continue;
    const std::optional<uint32_t> type = reader.read(entry + 2, 2);
    if (reader.read(entry + 4, 4) != 1u) return std::nullopt;
    // A count-1 value sits in the first bytes of the value field, in the file's byte order.
    if (type == TIFFReader::kShort) return reader.read(entry + 8, 2);
    if (type == TIFFReader::kLong) return reader.read(entry + 8, 4);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orbisk
