#pragma once

namespace orbisk::Launcher {

// Dispatches on the first argument: a command-line mode, or the graphical application.
// Returns the process's exit status.
int main(int argc, char** argv);

}  // namespace orbisk::Launcher
