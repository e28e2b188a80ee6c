#pragma once

#include <string_view>
#include <vector>

namespace orbisk::Launcher {

// What one start of the program does, chosen by the first argument alone (exact comparison).
enum class Mode {
  checkInstallation,  // "--check-installation", further arguments ignored: prints the two tool paths
  checkAfterMove,     // "--check-after-move": prints "READY", waits for one line of input, then the same
  assess,             // "--assess PHOTO", exactly one path: noise assessment of one photo
  verifyPhoto,        // "--verify-photo INPUT OUTPUT_FOLDER …": processes one photo into a folder
  batch,              // "--batch [OPTIONS] PATH…": processes every photo of files and folders
  help,               // "--help": the ways to start the program, one line per mode
  version,            // "--version": "orbisk VERSION"
  restore,            // "--restore PATH…": puts back the originals that replace mode backed up
  graphical,          // anything else, or no argument (also "--assess" without exactly one path)
};

// `arguments` are the process arguments after the executable's path.
Mode chooseMode(const std::vector<std::string_view>& arguments);

// Runs the desktop application with the process's arguments and returns its exit status.
using GraphicalApplication = int (*)(int argc, char** argv);

// The process entry's only work: runs the chosen mode and returns the process's exit status
// (0 after a mode printed its JSON object, 1 for a failure), or starts `application` through the
// graphical start. Runs on the main thread, before any other thread of the program exists, and
// before any locale is set: the command-line modes read and write numbers in the C locale.
int main(int argc, char** argv, GraphicalApplication application);

}  // namespace orbisk::Launcher
