/*
 * Builds smooth test pictures and pulls out the metadata and ICC bytes and file lists that tests
 * compare. Results are returned by value, and the helpers share no state. The sRGB helper hands
 * its new profile to the general serialiser, which takes over the handle.
 */
#include "support/photo_checks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"

namespace orbisk::testing {

std::vector<uint8_t> smoothPixels(int width, int height, int components) {
  std::vector<uint8_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double shade = std::sin(x / 17.0) * std::cos(y / 23.0);
      // The waves stay within 30 to 210, 40 to 160 and 20 to 160, so the casts to a byte cannot
      // wrap.
      const uint8_t values[3] = {static_cast<uint8_t>(120 + 90 * shade),
                                 static_cast<uint8_t>(100 + 60 * std::sin((x + y) / 31.0)),
                                 static_cast<uint8_t>(90 + 70 * std::cos(x / 29.0 - y / 41.0))};
      // Copies the first `components` values, so that count must not exceed 3.
      pixels.insert(pixels.end(), values, values + components);
    }
  }
  return pixels;
}

std::vector<std::vector<uint8_t>> metadataSegments(const std::vector<uint8_t>& jpeg) {
  std::vector<std::vector<uint8_t>> found;
  for (const auto& segment : JPEGMetadata::segments(jpeg)) {
    // APP0 (JFIF) and APP14 (Adobe) are left out, since they tell a decoder how to read the
    // picture.
    const bool metadata = (segment.marker >= 0xE1 && segment.marker <= 0xED) || segment.marker == 0xEF ||
                          segment.marker == 0xFE;
    if (metadata) found.emplace_back(jpeg.begin() + segment.range.begin, jpeg.begin() + segment.range.end);
  }
  return found;
}

std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  // Directory iteration order is unspecified; sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> profileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  std::vector<uint8_t> bytes;
  // The call with a null buffer only reports the size needed.
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  // Closing before the throw releases the handle on failure too.
  if (profile) cmsCloseProfile(profile);
  if (bytes.empty()) throw std::runtime_error("cannot serialise an ICC profile");
  return bytes;
}

std::vector<uint8_t> sRGBProfileBytes() { return profileBytes(cmsCreate_sRGBProfile()); }

}  // namespace orbisk::testing
