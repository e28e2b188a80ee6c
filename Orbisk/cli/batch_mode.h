#pragma once

#include <string>
#include <vector>

namespace orbisk::Launcher {

// "--batch [options] PATH...": scans the files and folders given, processes every photo found with
// the same engine, limits and options as the application's runs, and prints one JSON object per
// result line as it arrives (the keys of "--verify-photo" plus "status"), then one summary object
// (photos, ignored, failed, bytesBefore, bytesAfter). `arguments` are those after "--batch".
//
// Returns the exit status: 0 when every photo was processed, 1 when a photo failed (or standard
// output refused a line, which stops the run), 2 for unusable arguments (the usage goes to
// standard error), 130 when SIGINT or SIGTERM cancelled the run: running photos end as a cancelled
// run ends (nothing half-written; originals untouched or backed up) and nothing new starts.
// Must be called before the process starts any other thread (it blocks those two signals for
// every thread it starts).
int runBatchMode(const std::vector<std::string>& arguments);

}  // namespace orbisk::Launcher
