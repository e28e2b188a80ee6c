#include <cstdio>

#include "Orbisk/cli/photo_modes.h"

namespace orbisk::Launcher {

// Stand-in until the photo verification mode is built; replace this file with the mode.
int runVerifyPhotoMode(const std::vector<std::string>&) {
  std::fputs("orbisk: --verify-photo is not part of this build\n", stderr);
  return 2;
}

}  // namespace orbisk::Launcher
