#pragma once

#include <cstddef>

#include "OrbiskCore/platform/jpeg/jpeg_limits.h"

namespace orbisk::encode {

// Exit statuses of orbisk-encode.
inline constexpr int kWritten = 0;
inline constexpr int kCommandLineError = 1;  // wrong arguments, a file that cannot be opened, an INPUT that is no regular file
inline constexpr int kDataError = 2;         // a library error or warning, a bad raw file, a failed close
inline constexpr int kUnsupportedJPEG = 3;   // precision other than 8 bits, colours other than gray/RGB/YCbCr

// What one run may spend on a hostile input before it gives up with kDataError.
struct Limits {
  // Bytes each JPEG library object may allocate. The progressive encoder keeps every coefficient
  // of the picture (6 bytes per RGB pixel), so 1 GiB admits pictures of about 170 megapixels.
  size_t maxMemory = size_t{1} << 30;
  // Scans read from a JPEG input; the same limit as every other JPEG decoder of Orbisk.
  int maxScans = kMaxJPEGScans;
};

// The whole orbisk-encode program:
//   orbisk-encode INPUT OUTPUT QUALITY                      re-encode a JPEG, keeping its APPn/COM segments
//   orbisk-encode INPUT OUTPUT QUALITY --rgb|--gray W H     encode headerless 8-bit samples
// Writes OUTPUT as a progressive 4:4:4 JPEG and returns the exit status. Standard output is never
// written; standard error gets only the libraries' fatal messages. On any status but kWritten,
// OUTPUT may exist in any state (created, partly written, empty) and is the caller's to discard.
// OUTPUT is never opened when it names the same file as INPUT.
int Main(int argc, char** argv);
int Main(int argc, char** argv, const Limits& limits);

}  // namespace orbisk::encode
