/*
 * Plays the batch for a model: it reports starts and results in file order and can stop in the
 * middle until it is released. The test and the running processor meet in one shared State,
 * guarded by its mutex. A held run blocks its thread, so release() has to come from another one.
 */
#include "stand_in_batch.h"

#include <algorithm>

namespace orbisk::testing {

StandInBatch::StandInBatch(Maker make) : state_(std::make_shared<State>()) { state_->make = std::move(make); }

StandInBatch::~StandInBatch() { release(); }

void StandInBatch::holdAfterStarting(size_t count) { holdAfter(0, count); }

void StandInBatch::holdAfter(size_t results, size_t started) {
  std::lock_guard lock(state_->mutex);
  state_->holdResults = results;
  state_->holdStarted = started;
  state_->hold = true;
}

void StandInBatch::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->hold = false;
  }
  state_->changed.notify_all();
}

bool StandInBatch::isHolding() const {
  std::lock_guard lock(state_->mutex);
  return state_->holding;
}

app::RunProcessor StandInBatch::processor() {
  return [state = state_](const std::vector<InputFile>& files, const OptimizationOptions&,
                          const CancellationToken& token, const BatchStartHandler& onStart,
                          const BatchResultHandler& onResult) {
    bool hold = false;
    size_t holdResults = 0, holdStarted = 0;
    {
      // Where to hold is read once, so a later holdAfter() does not move the stop of a run under
      // way.
      std::lock_guard lock(state->mutex);
      hold = state->hold;
      holdResults = state->holdResults;
      holdStarted = state->holdStarted;
    }
    size_t startedUpTo = 0;  // photos [0, startedUpTo) have been started
    const auto startUpTo = [&](size_t end) {
      for (; startedUpTo < std::min(end, files.size()); ++startedUpTo) onStart(files[startedUpTo]);
    };
    // One step past the last file, so that a run can also be held after all its results.
    for (size_t i = 0; i <= files.size(); ++i) {
      if (hold && i == std::min(holdResults, files.size())) {
        // With 2 results and 3 started, this stops at i = 2 and starts photos 2, 3 and 4. After
        // release, startUpTo(3) finds them started and does not report them again.
        startUpTo(i + holdStarted);
        std::unique_lock lock(state->mutex);
        state->holding = true;
        state->changed.wait(lock, [&] { return !state->hold; });
        state->holding = false;
        hold = false;
      }
      if (i == files.size()) break;
      token.check();
      startUpTo(i + 1);
      onResult(state->make(files[i], i));
    }
  };
}

OptimizationResult optimizedResult(const InputFile& file, int64_t original, int64_t output) {
  auto out = file.path.parent_path() / "Orbisk Optimized" / file.path.filename();
  return OptimizationResult(file.path, out, original, output, 4032, 3024, ResultStatus::optimized,
                            "Smart quality 84");
}

}  // namespace orbisk::testing
