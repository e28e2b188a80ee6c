/*
 * Starts a run at once when a model is connected, and otherwise queues the files in arrival order
 * until connectModel() hands them over as one run.
 */
#include "Orbisk/app/desktop/app_delegate.h"

namespace orbisk::app {

void AppDelegate::connectModel(AppModel* model) {
  model_ = model;
  if (!model_ || pending_.empty()) return;
  const auto locations = std::move(pending_);
  pending_.clear();
  model_->start(locations);
}

void AppDelegate::open(const std::vector<std::filesystem::path>& locations) {
  if (locations.empty()) return;
  if (model_) {
    model_->start(locations);
  } else {
    pending_.insert(pending_.end(), locations.begin(), locations.end());
  }
}

}  // namespace orbisk::app
