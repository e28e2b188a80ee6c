#pragma once

#include <string>
#include <vector>

namespace orbisk::Launcher {

// "--batch [options] PATH...": scans the files and folders given (on the command line and in the
// lists of "--files-from"), processes every photo found (or only those of its "--shard") with the
// same engine, limits and options as the application's runs, and prints one JSON object per
// result line as it arrives (the keys of "--verify-photo" plus "status"), then one summary object
// (photos, ignored, failed, bytesBefore, bytesAfter). A location given that is neither a file nor
// a folder, also through a link (a FIFO, a socket, a device), is a failed result of its own.
// When standard error is a terminal it shows
// one progress line there meanwhile, erased at the end (not with "--quiet"). `arguments` are those
// after "--batch".
//
// Returns the exit status: 0 when every photo was processed, 1 when a photo failed (or standard
// output refused a line, which stops the run as a cancellation does and is said in one line on
// standard error; SIGPIPE is ignored, so a reader that goes away never ends the process midway), 2 for unusable arguments (the usage goes to
// standard error) or a list of paths that cannot be read, 130 when SIGINT or SIGTERM cancelled the
// run: running photos end as a cancelled run ends (nothing half-written; originals untouched or
// backed up) and nothing new starts.
// Must be called before the process starts any other thread (it blocks those two signals for
// every thread it starts).
int runBatchMode(const std::vector<std::string>& arguments);

}  // namespace orbisk::Launcher
