#include "encoder/jpeg_error_manager.h"

namespace orbisk::encode {
namespace {

// Error exit: print the library's message, then resume at the fenced call that armed `jump`.
void fail(j_common_ptr info) {
  auto* manager = reinterpret_cast<JPEGErrorManager*>(info->err);
  (*info->err->output_message)(info);
  std::longjmp(manager->jump, 1);
}

// Warnings (negative levels) are counted, trace messages ignored; nothing is printed.
void message(j_common_ptr info, int level) {
  if (level < 0) {
    auto* manager = reinterpret_cast<JPEGErrorManager*>(info->err);
    ++manager->warnings;
  }
}

}  // namespace

void installHandlers(JPEGErrorManager& manager) {
  manager.pub.error_exit = fail;
  manager.pub.emit_message = message;
  manager.warnings = 0;
}

}  // namespace orbisk::encode
