#pragma once

#include <string>
#include <vector>

namespace orbisk::Launcher {

// "--assess PHOTO": measures the noise of one photo and prints it as JSON. Returns the exit status.
int runAssessMode(const std::string& photo);

// "--verify-photo INPUT OUTPUT_FOLDER [lossless | NOISE SHARPEN [auto]]": processes one photo into
// a folder and prints the outcome as JSON. `arguments` are those after "--verify-photo".
// Returns the exit status.
int runVerifyPhotoMode(const std::vector<std::string>& arguments);

}  // namespace orbisk::Launcher
