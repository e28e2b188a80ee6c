// Setting the orientation in EXIF data from an untrusted file: every orientation, any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "OrbiskCore/platform/jpeg/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> tiff(data, size);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const auto exif = orbisk::exifSettingOrientation(tiff, orientation);
    if (!exif) continue;
    // Whatever was written must read back, unless it was carried unchanged with the default.
    const auto written = orbisk::exifOrientation(*exif);
    if (written ? *written != orientation : orientation != 1) std::abort();
  }
  return 0;
}
