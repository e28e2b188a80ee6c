#pragma once

namespace orbisk::Launcher {

// The desktop application is a private module in the program's resource folder
// (<folder of the executable>/../lib/orbisk), loaded only for a graphical start: the command-line
// modes never map Qt and its libraries, which cost more to load than a short command takes.
inline constexpr const char* kDesktopModuleName = "orbisk-desktop.so";

// The module's one exported routine: runs the desktop application with the process's arguments
// until it quits and returns the exit status.
inline constexpr const char* kDesktopEntryName = "orbisk_run_desktop";
using DesktopEntry = int (*)(int argc, char** argv);

// Loads the desktop module from the resource folder and runs its application. When the module is
// missing or cannot be loaded (a copy of the program without its resource folder, a library the
// module needs is gone), says why on standard error and returns 1. The module stays loaded until
// the process ends. Main thread only.
int runDesktopModule(int argc, char** argv);

}  // namespace orbisk::Launcher
