#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/pipeline/jpeg_optimizer.h"

namespace orbisk {

// Told that a photo is about to be processed. Called from the photo's worker thread; calls for
// different photos may overlap.
using BatchStartHandler = std::function<void(const InputFile&)>;
// Receives one finished photo's result. Called from the thread that runs the batch, one call at a
// time, in the order the photos finish.
using BatchResultHandler = std::function<void(const OptimizationResult&)>;

// Processes the photos of one run with the per-photo engine, several at a time, within the
// machine's processors and memory. Immutable; made once per run.
//
// Each photo runs on a worker thread of its own, blocking it for the whole photo. At most
// `workerLimit` photos are in flight (at most 2 in Smart mode with noise reduction, which is itself
// multi-threaded), and a photo is admitted only while the sum of the memory estimates in flight
// stays within `memoryBudget` (a photo is always admitted when nothing else runs). Every photo
// error becomes a failed result; cancellation through the token starts nothing new and waits for
// every running photo before optimize() ends. Before the first photo, optimize() removes what
// killed runs left behind: their work folders in the temporary folder and their temporary files
// where this run saves (never anything a live run is using).
class BatchOptimizer {
 public:
  static constexpr uint64_t kSmallMachineBudget = uint64_t{256} << 20;  // 256 MiB
  static constexpr uint64_t kSmallMachineMemory = uint64_t{1} << 30;     // 1 GiB
  static constexpr uint64_t kEstimateOverhead = uint64_t{64} << 20;     // 64 MiB per photo
  static constexpr int kMaxWorkers = 4;
  static constexpr int kMaxDenoisingWorkers = 2;

  // 1 below 2 processors, otherwise half of them, at most 4.
  static int workerLimitFor(int processorCount);
  // 256 MiB up to 1 GiB of memory, otherwise a quarter of it.
  static uint64_t memoryBudgetFor(uint64_t physicalMemory);
  // Photos in flight for a run with `options`: min(workerLimit, 2) in Smart mode with noise
  // reduction above 0 (sharpening alone and the automatic flag do not lower it), else workerLimit.
  static int concurrencyLimit(int workerLimit, const OptimizationOptions& options);
  // Encoder runs each photo may have going at once so that all photos in flight together stay
  // within the processors: processors / photosAtOnce, at least 1.
  static int encodesPerPhoto(int processorCount, int photosAtOnce);
  // Memory one photo is expected to need, from its stored pixel size and file size (headers only,
  // no pixel is decoded): width × height × (96 with an enhancement strength above 0, else 64)
  // + 2 × file size + 64 MiB. `fallback` when the size cannot be read or either side is outside
  // 1...65535. Never fails.
  static uint64_t estimatedMemory(const InputFile& file, const OptimizationOptions& options, uint64_t fallback);

  // Limits derived from this machine's processors and physical memory.
  explicit BatchOptimizer(std::shared_ptr<const JPEGOptimizer> engine);
  // Given limits (workerLimit at least 1).
  BatchOptimizer(std::shared_ptr<const JPEGOptimizer> engine, int workerLimit, uint64_t memoryBudget);

  const JPEGOptimizer& engine() const { return *engine_; }
  int workerLimit() const { return workerLimit_; }
  uint64_t memoryBudget() const { return memoryBudget_; }

  // The estimate above, falling back to the whole budget.
  uint64_t estimatedMemory(const InputFile& file, const OptimizationOptions& options) const;

  // Processes `files` in their order of admission and reports each start and each result (see the
  // handler types). Returns when every photo has been processed; raises CancellationError when the
  // token is (or becomes) cancelled, after every running photo has ended; photos that had not
  // started get no callback, running ones end without a result, results delivered stay delivered.
  // An exception thrown by onResult stops admission too and is raised once everything has ended;
  // one thrown by onStart fails that photo. Blocks the calling thread.
  void optimize(const std::vector<InputFile>& files, const OptimizationOptions& options,
                const CancellationToken& token, const BatchStartHandler& onStart,
                const BatchResultHandler& onResult) const;

 private:
  std::shared_ptr<const JPEGOptimizer> engine_;
  int workerLimit_;
  uint64_t memoryBudget_;
};

// The admission and completion machinery of BatchOptimizer, apart from the engine, so that the
// order of admission can be driven with any estimates and any work.
namespace BatchScheduling {

using Estimator = std::function<uint64_t(const InputFile&)>;
// Processes one photo; may raise (CancellationError, or any error that becomes a failed result).
using Processor = std::function<OptimizationResult(const InputFile&)>;

// Runs `process` for every file on worker threads: fills up to `limit` jobs while the estimates in
// flight fit `memoryBudget` (the next photo's estimate is computed once, even when it has to wait),
// then waits for the next job to finish, reports its result and fills again. Contract as
// BatchOptimizer::optimize.
void run(const std::vector<InputFile>& files, int limit, uint64_t memoryBudget, const Estimator& estimate,
         const Processor& process, const CancellationToken& token, const BatchStartHandler& onStart,
         const BatchResultHandler& onResult);

}  // namespace BatchScheduling
}  // namespace orbisk
