#include "OrbiskCore/platform/jpeg/exif_orientation.h"

#include <cstddef>
#include <limits>

#include "OrbiskCore/platform/jpeg/tiff_reader.h"

namespace orbisk {
namespace {

constexpr uint16_t kTypeShort = TIFFReader::kShort;
constexpr size_t kEntrySize = TIFFReader::kEntrySize;

}  // namespace

std::optional<int> exifOrientation(std::span<const uint8_t> tiff) {
  const std::optional<uint32_t> value = tiffIFD0Integer(tiff, kEXIFOrientationTag);
  if (!value || *value < 1 || *value > 8) return std::nullopt;
  return static_cast<int>(*value);
}

std::vector<uint8_t> minimalEXIF(int orientation) {
  TIFFWriter tiff{{'I', 'I'}, false};
  tiff.put(42, 2);
  tiff.put(8, 4);  // IFD0 right after the header
  tiff.put(1, 2);
  tiff.put(kEXIFOrientationTag, 2);
  tiff.put(kTypeShort, 2);
  tiff.put(1, 4);
  tiff.put(static_cast<uint32_t>(orientation), 2);
  tiff.put(0, 2);
  tiff.put(0, 4);  // no next directory
  return std::move(tiff.bytes);
}

std::optional<std::vector<uint8_t>> exifSettingOrientation(std::span<const uint8_t> original, int orientation) {
  if (original.empty()) return minimalEXIF(orientation);
  // Read from the original, written into the copy.
  const std::optional<TIFFReader> reader = TIFFReader::open(original);
  TIFFWriter tiff{std::vector<uint8_t>(original.begin(), original.end()), reader && reader->bigEndian};
  const std::optional<uint32_t> ifd0 = reader ? reader->read(4, 4) : std::nullopt;
  const std::optional<uint32_t> count = ifd0 ? reader->entryCount(*ifd0) : std::nullopt;
  if (!count) {
    // Unreadable: carry it as it is when the orientation needs no tag, else refuse.
    if (orientation == 1) return std::move(tiff.bytes);
    return std::nullopt;
  }

  const size_t entries = size_t{*ifd0} + 2;
  size_t insertAt = *count;  // the first entry with a larger tag
  for (uint32_t i = 0; i < *count; ++i) {
    const size_t entry = entries + i * kEntrySize;
    const uint32_t tag = *reader->read(entry, 2);
    if (tag == kEXIFOrientationTag) {
      // Rewrite the whole entry as one SHORT: a count-1 SHORT sits in the value field's first
      // two bytes in the data's byte order, whatever type the entry claimed before.
      tiff.patch(entry + 2, kTypeShort, 2);
      tiff.patch(entry + 4, 1, 4);
      tiff.patch(entry + 8, static_cast<uint32_t>(orientation), 2);
      tiff.patch(entry + 10, 0, 2);
      return std::move(tiff.bytes);
    }
    if (tag > kEXIFOrientationTag && insertAt == *count) insertAt = i;
  }
  if (orientation == 1) return std::move(tiff.bytes);

  // Copy IFD0 to the end with the new entry, on a word boundary as TIFF asks.
  const uint32_t next = reader->read(entries + size_t{*count} * kEntrySize, 4).value_or(0);
  if (*count >= std::numeric_limits<uint16_t>::max()) return std::nullopt;
  if (tiff.bytes.size() % 2 != 0) tiff.bytes.push_back(0);
  const size_t copy = tiff.bytes.size();
  if (copy > std::numeric_limits<uint32_t>::max() - 4096) return std::nullopt;
  tiff.put(*count + 1, 2);
  for (uint32_t i = 0; i <= *count; ++i) {
    if (i == insertAt) {
      tiff.put(kEXIFOrientationTag, 2);
      tiff.put(kTypeShort, 2);
      tiff.put(1, 4);
      tiff.put(static_cast<uint32_t>(orientation), 2);
      tiff.put(0, 2);
    }
    if (i == *count) break;
    const std::span<const uint8_t> entry = original.subspan(entries + i * kEntrySize, kEntrySize);
    tiff.bytes.insert(tiff.bytes.end(), entry.begin(), entry.end());
  }
  tiff.put(next, 4);
  tiff.patch(4, static_cast<uint32_t>(copy), 4);
  return std::move(tiff.bytes);
}

}  // namespace orbisk
