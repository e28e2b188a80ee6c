#include "Orbisk/cli/graphical_start.h"

#include <cstdio>

namespace orbisk::Launcher {

// Stand-in until the desktop interface is built; replace this file with the application's start.
int startGraphicalApplication(int, char**) {
  std::fputs("orbisk: the desktop interface is not part of this build\n", stderr);
  return 2;
}

}  // namespace orbisk::Launcher
