#include <cstdio>

#include "Orbisk/cli/photo_modes.h"

namespace orbisk::Launcher {

// Stand-in until the noise assessment mode is built; replace this file with the mode.
int runAssessMode(const std::string&) {
  std::fputs("orbisk: --assess is not part of this build\n", stderr);
  return 2;
}

}  // namespace orbisk::Launcher
