#pragma once

#include <string>
#include <vector>

namespace orbisk {

// A library Orbisk's core relies on, and the version of it in use.
struct LibraryVersion {
  std::string name;
  std::string version;
};

// libjpeg-turbo, libheif and Little CMS with their versions: read from the library at run time
// where it tells it (libheif, which this opens; Little CMS), otherwise the version the core was
// built against (libjpeg-turbo's decompression interface has no such call). A library that cannot
// be opened gives "not available". Any thread.
std::vector<LibraryVersion> coreLibraryVersions();

}  // namespace orbisk
