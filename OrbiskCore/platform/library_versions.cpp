#include "OrbiskCore/platform/library_versions.h"

#include <cstdio>

#include <jpeglib.h>
#include <lcms2.h>

#include "OrbiskCore/platform/heif/heif_decoder.h"

namespace orbisk {
namespace {

// jconfig.h defines the version as bare tokens (2.1.5).
#define ORBISK_TEXT(x) #x
#define ORBISK_EXPANDED_TEXT(x) ORBISK_TEXT(x)

// Little CMS encodes its version as major × 1000 + minor × 10 (2.14 is 2140).
std::string lcmsVersion() {
  const int encoded = cmsGetEncodedCMMversion();
  return std::to_string(encoded / 1000) + "." + std::to_string(encoded % 1000 / 10);
}

}  // namespace

std::vector<LibraryVersion> coreLibraryVersions() {
  return {
      {"libjpeg-turbo", ORBISK_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION)},
      {"libheif", heifLibraryVersion().value_or("not available")},
      {"Little CMS", lcmsVersion()},
  };
}

}  // namespace orbisk
