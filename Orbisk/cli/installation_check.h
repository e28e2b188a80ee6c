#pragma once

namespace orbisk::Launcher {

enum class InstallationCheck {
  now,        // check at once
  afterMove,  // print "READY", wait for one line on standard input (the program is moved meanwhile), then check
};

// Finds the tools beside the running executable and prints {"encoder":…,"jpegtran":…}; exit status
// 0. No folder with both tools: "Compressor discovery failed" on standard error, status 1.
// afterMove: standard input ending before a line arrives ends the check with status 1 and nothing
// more printed.
int checkInstallation(InstallationCheck when);

}  // namespace orbisk::Launcher
