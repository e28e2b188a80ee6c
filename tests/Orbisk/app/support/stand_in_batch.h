#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "Orbisk/app/run/run_services.h"

namespace orbisk::testing {

// A processing stage for AppModel::setRunProcessor that the test drives: each photo found gets the
// result `make` gives it (start first, then result, in order), and the run can be held in the
// processing state with some photos started. While held it ignores the token, so a cancelled run
// stays "stopping" until release(); once released it honours the token like the real batch.
// Destroying the stand-in releases it: declare it after the model it is given to.
class StandInBatch {
 public:
  using Maker = std::function<OptimizationResult(const InputFile& file, size_t index)>;

  explicit StandInBatch(Maker make);
  ~StandInBatch();
  StandInBatch(const StandInBatch&) = delete;
  StandInBatch& operator=(const StandInBatch&) = delete;

  // The next run starts its first `count` photos, then waits for release().
  void holdAfterStarting(size_t count);
  // The next run delivers `results` results, then starts `started` more photos and waits.
  void holdAfter(size_t results, size_t started);
  void release();
  // True while a run waits for release().
  bool isHolding() const;

  app::RunProcessor processor();

 private:
  struct State {
    Maker make;
    mutable std::mutex mutex;
    std::condition_variable changed;
    size_t holdResults = 0;
    size_t holdStarted = 0;
    bool hold = false;
    bool holding = false;
  };
  std::shared_ptr<State> state_;
};

// An optimized JPEG result for `file`: `original` bytes down to `output`.
OptimizationResult optimizedResult(const InputFile& file, int64_t original, int64_t output);

}  // namespace orbisk::testing
