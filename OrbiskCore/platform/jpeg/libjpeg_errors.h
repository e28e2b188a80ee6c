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
#include <optional>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::libjpeg {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // libjpeg's own text of the fatal error that ended the call; empty while there is none.
  char message[JMSG_LENGTH_MAX];
};

// Makes `errors` the error manager of the libjpeg object whose `err` field is returned into:
// fatal errors keep their text in errors.message and jump to errors.jump; warnings and trace
// messages are dropped (corrupt data that libjpeg can step over is read as far as it goes; the
// callers judge completeness themselves).
inline jpeg_error_mgr* useErrorManager(ErrorManager& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.pub);
  errors.message[0] = '\0';
  errors.pub.error_exit = [](j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
  };
  errors.pub.output_message = [](j_common_ptr) {};
  return manager;
}

// What libjpeg said when it gave up, as the cause of the failure; absent when it gave up on nothing.
inline std::optional<FailureCause> failureOf(const ErrorManager& errors) {
  if (errors.message[0] == '\0') return std::nullopt;
  return FailureCause::library("libjpeg", errors.message);
}

}  // namespace orbisk::libjpeg
