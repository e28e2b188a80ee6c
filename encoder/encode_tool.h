#pragma once

namespace orbisk::encode {

// The whole orbisk-encode program: parses the command line, encodes, and returns the exit status
// (0 written, 1 command-line error, 2 data error or warning, 3 unsupported JPEG input).
int Main(int argc, char** argv);

}  // namespace orbisk::encode
