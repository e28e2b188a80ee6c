#pragma once

namespace orbisk::Launcher {

// "--help": the ways to start the program, one line per mode, on standard output. Returns the exit
// status (0, or 1 when standard output refused the text).
int printHelp();

// "--version": "orbisk VERSION" and a newline on standard output. Returns the exit status.
int printVersion();

}  // namespace orbisk::Launcher
