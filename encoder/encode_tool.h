#pragma once

#include <cstddef>

#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "encoder/image_layout.h"

namespace orbisk::encode {

// Exit statuses of orbisk-encode.
inline constexpr int kWritten = 0;
inline constexpr int kCommandLineError = 1;  // wrong arguments, a file that cannot be opened, an INPUT that is no regular file
inline constexpr int kDataError = 2;         // a library error or warning, a bad raw file, a failed close
inline constexpr int kUnsupportedJPEG = 3;   // precision other than 8 bits, colours other than gray/RGB/YCbCr
inline constexpr int kTooLarge = 4;          // the picture needs more memory than the tool may use

// What one run may spend before it gives up.
struct Limits {
  // Bytes each JPEG library object may allocate: what the picture needs at most (the progressive
  // encoder keeps every coefficient, 6 bytes per RGB pixel, and the symbols coded from them, up to
  // 18 more; the decoder of a progressive input keeps the coefficients), but never less than
  // minMemory and never more than maxMemory. A picture that needs more than maxMemory ends the run
  // with kTooLarge.
  size_t minMemory = size_t{1} << 30;
  size_t maxMemory = size_t{1} << 30;
  // Scans read from a JPEG input; the same limit as every other JPEG decoder of Orbisk.
  int maxScans = kMaxJPEGScans;
};

// The limits of a real run: memory up to the share of physical memory that a batch admits its
// photos against (a quarter of it), never beyond kMaxJPEGMemory and never below the default.
Limits machineLimits();

// The bytes each JPEG library object may allocate for a picture of `layout` under `limits`.
size_t memoryLimitFor(const ImageLayout& layout, const Limits& limits);

// The whole orbisk-encode program:
//   orbisk-encode INPUT OUTPUT QUALITY                      re-encode a JPEG, keeping its APPn/COM segments
//   orbisk-encode INPUT OUTPUT QUALITY --rgb|--gray W H     encode headerless 8-bit samples
// Either form may end with
//   --baseline-copy COPY                                    also write COPY (see below)
// Writes OUTPUT as a progressive 4:4:4 JPEG and returns the exit status. Standard output is written
// only with a copy (below); standard error gets only the libraries' fatal messages. On any status
// but kWritten, OUTPUT may exist in any state (created, partly written, empty) and is the caller's to discard.
// OUTPUT is never opened when it names the same file as INPUT.
// COPY is the same picture with the same segments and the same quantised coefficients, coded as a
// baseline JPEG with the standard Huffman tables: it decodes to exactly OUTPUT's pixels, several
// times faster than the progressive OUTPUT, for a caller that only needs to look at the result.
// It is written from the coefficients quantised for OUTPUT, so the picture is quantised once.
// OUTPUT's bytes are the same with or without it. COPY is opened after OUTPUT and never when it
// names INPUT or OUTPUT (status kCommandLineError); on any status but kWritten it is in any state,
// like OUTPUT. COPY is complete and closed before OUTPUT's last passes are written: the tool then
// writes the one byte kCopyCompleteSignal on standard output (the only time it writes there), so
// that a caller can read COPY while OUTPUT is still being made. The signal comes only when no
// warning has been reported so far; the exit status still decides whether the run succeeded.
inline constexpr char kCopyCompleteSignal = 'B';

int Main(int argc, char** argv);
// The same under `limits`, the signal going to the descriptor `copySignal` (none when below 0).
int Main(int argc, char** argv, const Limits& limits, int copySignal = -1);

}  // namespace orbisk::encode
