#pragma once

// libjpeg's error handling for the core's JPEG decoder and writer; not for use outside
// platform/jpeg. The error manager is extended by embedding; a fatal error longjmps back to the
// setjmp of the fenced call that is running. Every setjmp sits in a small function that returns
// bool and creates no object with a destructor after it, so the jump skips no destructor.

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

namespace orbisk::libjpeg {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Makes `errors` the error manager of the libjpeg object whose `err` field is returned into:
// fatal errors jump to errors.jump; warnings and trace messages are dropped (corrupt data that
// libjpeg can step over is read as far as it goes; the callers judge completeness themselves).
inline jpeg_error_mgr* useErrorManager(ErrorManager& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); };
  errors.pub.output_message = [](j_common_ptr) {};
  return manager;
}

}  // namespace orbisk::libjpeg
