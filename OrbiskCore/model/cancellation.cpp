#include "OrbiskCore/model/cancellation.h"

namespace orbisk {

void CancellationToken::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool CancellationToken::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void CancellationToken::check() const {
  if (isCancelled()) throw CancellationError();
}

}  // namespace orbisk
