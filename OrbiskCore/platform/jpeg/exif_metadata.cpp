#include "OrbiskCore/platform/jpeg/exif_metadata.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace orbisk {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr size_t kEntrySize = 12;

// Reads and writes integers in the data's byte order; reads outside the data give nothing.
struct TIFFData {
  std::vector<uint8_t> bytes;
  bool bigEndian = false;

  std::optional<uint32_t> read(size_t offset, size_t size) const {
    if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | bytes[offset + (bigEndian ? i : size - 1 - i)];
    return value;
  }

  // Callers write only where they have read.
  void write(size_t offset, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const size_t shift = 8 * (bigEndian ? size - 1 - i : i);
      bytes[offset + i] = static_cast<uint8_t>(value >> shift);
    }
  }

  void append(uint32_t value, size_t size) {
    bytes.resize(bytes.size() + size);
    write(bytes.size() - size, value, size);
  }
};

struct Directory {
  size_t offset;
  uint32_t count;
};

std::optional<Directory> firstDirectory(const TIFFData& tiff) {
  if (tiff.bytes.size() < 8 || tiff.read(2, 2) != 42u) return std::nullopt;
  const std::optional<uint32_t> offset = tiff.read(4, 4);
  if (!offset) return std::nullopt;
  const std::optional<uint32_t> count = tiff.read(*offset, 2);
  if (!count) return std::nullopt;
  // Every entry must lie inside the data.
  if ((tiff.bytes.size() - *offset - 2) / kEntrySize < *count) return std::nullopt;
  return Directory{*offset, *count};
}

}  // namespace

std::vector<uint8_t> minimalEXIF(int orientation) {
  TIFFData tiff{{'I', 'I'}, false};
  tiff.append(42, 2);
  tiff.append(8, 4);  // IFD0 right after the header
  tiff.append(1, 2);
  tiff.append(kOrientationTag, 2);
  tiff.append(kTypeShort, 2);
  tiff.append(1, 4);
  tiff.append(static_cast<uint32_t>(orientation), 2);
  tiff.append(0, 2);
  tiff.append(0, 4);  // no next directory
  return std::move(tiff.bytes);
}

std::optional<std::vector<uint8_t>> exifSettingOrientation(std::span<const uint8_t> original, int orientation) {
  if (original.empty()) return minimalEXIF(orientation);
  TIFFData tiff{std::vector<uint8_t>(original.begin(), original.end()), false};
  const bool little = tiff.bytes.size() >= 2 && tiff.bytes[0] == 'I' && tiff.bytes[1] == 'I';
  const bool big = tiff.bytes.size() >= 2 && tiff.bytes[0] == 'M' && tiff.bytes[1] == 'M';
  tiff.bigEndian = big;
  const std::optional<Directory> ifd0 = little || big ? firstDirectory(tiff) : std::nullopt;
  if (!ifd0) {
    // Unreadable: carry it as it is when the orientation needs no tag, else refuse.
    if (orientation == 1) return std::move(tiff.bytes);
    return std::nullopt;
  }

  size_t insertAt = ifd0->count;  // the first entry with a larger tag
  for (uint32_t i = 0; i < ifd0->count; ++i) {
    const size_t entry = ifd0->offset + 2 + i * kEntrySize;
    const uint32_t tag = *tiff.read(entry, 2);
    if (tag == kOrientationTag) {
      // Rewrite the whole entry as one SHORT: a count-1 SHORT sits in the value field's first
      // two bytes in the data's byte order, whatever type the entry claimed before.
      tiff.write(entry + 2, kTypeShort, 2);
      tiff.write(entry + 4, 1, 4);
      tiff.write(entry + 8, static_cast<uint32_t>(orientation), 2);
      tiff.write(entry + 10, 0, 2);
      return std::move(tiff.bytes);
    }
    if (tag > kOrientationTag && insertAt == ifd0->count) insertAt = i;
  }
  if (orientation == 1) return std::move(tiff.bytes);

  // Copy IFD0 to the end with the new entry, on a word boundary as TIFF asks.
  const size_t entriesEnd = ifd0->offset + 2 + ifd0->count * kEntrySize;
  const uint32_t next = tiff.read(entriesEnd, 4).value_or(0);
  if (ifd0->count >= std::numeric_limits<uint16_t>::max()) return std::nullopt;
  if (tiff.bytes.size() % 2 != 0) tiff.bytes.push_back(0);
  const size_t copy = tiff.bytes.size();
  if (copy > std::numeric_limits<uint32_t>::max() - 4096) return std::nullopt;
  tiff.append(ifd0->count + 1, 2);
  for (uint32_t i = 0; i <= ifd0->count; ++i) {
    if (i == insertAt) {
      tiff.append(kOrientationTag, 2);
      tiff.append(kTypeShort, 2);
      tiff.append(1, 4);
      tiff.append(static_cast<uint32_t>(orientation), 2);
      tiff.append(0, 2);
    }
    if (i == ifd0->count) break;
    const size_t entry = ifd0->offset + 2 + i * kEntrySize;
    uint8_t bytes[kEntrySize];
    std::memcpy(bytes, tiff.bytes.data() + entry, kEntrySize);  // the vector may move as it grows
    tiff.bytes.insert(tiff.bytes.end(), bytes, bytes + kEntrySize);
  }
  tiff.append(next, 4);
  tiff.write(4, static_cast<uint32_t>(copy), 4);
  return std::move(tiff.bytes);
}

}  // namespace orbisk
