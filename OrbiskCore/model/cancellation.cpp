/*
 * Checks climb the parent chain, releasing each token's mutex before asking the next, so no check
 * holds two at once.
 */
#include "OrbiskCore/model/cancellation.h"

namespace orbisk {

void CancellationToken::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool CancellationToken::isCancelled() const {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return true;
  }
  return parent_ != nullptr && parent_->isCancelled();
}

void CancellationToken::check() const {
  if (isCancelled()) throw CancellationError();
}

}  // namespace orbisk
