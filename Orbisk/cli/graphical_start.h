#pragma once

#include "Orbisk/cli/launcher.h"

namespace orbisk::Launcher {

// The graphical start: when the program runs from its installation (its resource folder exists),
// imports the previous edition's settings first (once per user), then runs `application` with the
// process's arguments and returns its exit status.
int startGraphicalApplication(int argc, char** argv, GraphicalApplication application);

}  // namespace orbisk::Launcher
