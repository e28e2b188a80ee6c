#pragma once

namespace orbisk::Launcher {

// The process entry's only work. Looks at the first argument alone (exact comparison):
//   --check-installation            prints the two tool paths as JSON
//   --check-after-move              prints "READY", waits for one line on standard input, then the same
//   --assess PHOTO (exactly)        noise assessment of one photo
//   --verify-photo INPUT FOLDER …   processes one photo into a folder
//   anything else, or nothing       the graphical application
// Returns the process's exit status: 0 after a mode printed its JSON object, 1 for a failure.
// Runs on the main thread, before any other thread of the program exists.
int main(int argc, char** argv);

}  // namespace orbisk::Launcher
