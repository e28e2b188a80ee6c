#pragma once

// The error manager that orbisk-encode gives each JPEG library object (decompressor and
// compressor). It only ever includes the version-6.2 interface types, which both libjpeg-turbo
// and jpegli share, so it serves whichever library does the compressing.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace orbisk::encode {

// The library's standard manager, extended by embedding: a jump target for fatal errors and a
// count of warnings. A fatal error prints the library's one-line message on standard error and
// jumps to `jump`; warnings are counted silently; every other message is dropped.
struct JPEGErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings;
};

// Replaces the error-exit and emit-message entries of `manager`, whose `pub` the library's own
// std_error routine has just initialised, and resets the warning count.
void installHandlers(JPEGErrorManager& manager);

}  // namespace orbisk::encode
