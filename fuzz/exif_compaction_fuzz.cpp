// Rewriting EXIF data from an untrusted file without slack: any bytes, with and without the
// thumbnail. What comes out fits the limit, is compact already, and still takes an orientation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "OrbiskCore/platform/jpeg/exif_compaction.h"
#include "OrbiskCore/platform/jpeg/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLimit = 65527;
  const std::span<const uint8_t> tiff(data, size);
  for (const bool keepThumbnail : {true, false}) {
    const auto compact = orbisk::compactEXIF(tiff, keepThumbnail, kLimit);
    if (!compact) continue;
    if (compact->size() > kLimit) std::abort();
    if (orbisk::compactEXIF(*compact, keepThumbnail, kLimit) != compact) std::abort();
    const auto oriented = orbisk::exifSettingOrientation(*compact, 6);
    if (!oriented || orbisk::exifOrientation(*oriented) != 6) std::abort();
  }
  return 0;
}
