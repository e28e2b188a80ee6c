#pragma once

#include <string>
#include <vector>

namespace orbisk::Launcher {

// "--restore [--] PATH...": puts back the originals that "Optimize originals" replaced, for every
// photo in the files and folders given (OriginalRestore::restoreAll), and prints one JSON object
// per photo as it is done (after, backup, before, input, kept, message, output, status, and cause
// for a failure that has one), then one summary object (alreadyOriginal, bytesAfter, bytesBefore,
// failed, ignored, leftAlone, noBackup, photos, restored). `arguments` are those after "--restore".
//
// Returns the exit status as "--batch" does: 0 when every photo was dealt with (a photo without a
// backup, already the original or deliberately left alone is a result, not a failure), 1 when a
// photo failed (or standard output refused a line, which stops the run), 2 for unusable arguments
// (the usage goes to standard error), 130 when SIGINT or SIGTERM stopped the run between two steps.
// Must be called before the process starts any other thread.
int runRestoreMode(const std::vector<std::string>& arguments);

}  // namespace orbisk::Launcher
