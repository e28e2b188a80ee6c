#pragma once

#include <filesystem>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <QString>

#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/pipeline/file_scanner.h"

namespace orbisk::app {

// What a run's worker reports to the GUI thread, one step at a time.
struct PhotoStarted {
  std::filesystem::path input;
};
struct RunEnded {
  bool cancelled = false;
  // The error that stopped the run, if one did.
  std::optional<QString> failure;
};
using RunStep = std::variant<ScanResult, PhotoStarted, OptimizationResult, RunEnded>;

// The one hand-over point between a run's threads and the GUI thread: the worker and the batch's
// photo threads append steps, the GUI thread takes them all at once. The lock is held only to
// append or to swap the list, so the GUI thread never waits for work to be done.
//
// A producer learns from give() whether the list was empty; only then does it post a wake-up to
// the GUI thread, so thousands of quick results cost a handful of events rather than one each.
// The GUI thread takes the whole list on every wake-up, so a step given after a take always
// finds the list empty and wakes it again: nothing is left behind.
class RunHandOver {
 public:
  // Any thread. True when the list was empty: the caller must wake the GUI thread.
  bool give(RunStep step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    return steps_.size() == 1;
  }

  // The GUI thread: every step given so far, in the order given.
  std::vector<RunStep> take() {
    std::vector<RunStep> taken;
    std::lock_guard lock(mutex_);
    taken.swap(steps_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<RunStep> steps_;
};

}  // namespace orbisk::app
