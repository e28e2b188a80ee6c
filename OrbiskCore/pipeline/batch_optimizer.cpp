#include "OrbiskCore/pipeline/batch_optimizer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/pixel_file.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/platform/file_reader.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/machine_resources.h"
#include "OrbiskCore/platform/work_folder.h"

namespace orbisk {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxSide = 65535;

bool plausible(const std::optional<ImageProperties>& properties) {
  return properties && properties->pixelWidth >= 1 && properties->pixelWidth <= kMaxSide &&
         properties->pixelHeight >= 1 && properties->pixelHeight <= kMaxSide;
}

// The stored pixel size of image 0, read from the file's headers; no pixel is decoded. The
// headers nearly always lie in the first bytes, so those are tried alone first: the estimate of
// a large progressive JPEG then costs a read of 256 KiB, not of the whole file.
std::optional<ImageProperties> storedSize(const fs::path& path) {
  constexpr size_t kHeaderBytes = 256 * 1024;
  bool whole = false;
  auto head = std::make_shared<const std::vector<uint8_t>>(FileReader::readHead(path, kHeaderBytes, whole));
  if (const auto source = ImageSource::fromBytes(head)) {
    if (auto properties = source->properties(); plausible(properties) || whole) return properties;
  }
  if (whole) return std::nullopt;
  // Headers further in (a HEIC whose metadata follows its image data).
  const auto source = ImageSource::fromFile(path);
  return source ? source->properties() : std::nullopt;
}

}  // namespace

int BatchOptimizer::workerLimitFor(int processorCount) {
  if (processorCount < 2) return 1;
  return std::min(processorCount / 2, kMaxWorkers);
}

uint64_t BatchOptimizer::memoryBudgetFor(uint64_t physicalMemory) {
  if (physicalMemory <= kSmallMachineMemory) return kSmallMachineBudget;
  return physicalMemory / 4;
}

int BatchOptimizer::concurrencyLimit(int workerLimit, const OptimizationOptions& options) {
  if (options.compression == CompressionMode::smart && options.enhancements.noiseReduction() > 0) {
    return std::min(workerLimit, kMaxDenoisingWorkers);
  }
  return workerLimit;
}

int BatchOptimizer::encodesPerPhoto(int processorCount, int photosAtOnce) {
  return std::max(processorCount / std::max(photosAtOnce, 1), 1);
}

uint64_t BatchOptimizer::estimatedMemory(const InputFile& file, const OptimizationOptions& options,
                                         uint64_t fallback) {
  try {
    const auto properties = storedSize(file.path);
    if (!plausible(properties)) return fallback;
    const int64_t width = properties->pixelWidth;
    const int64_t height = properties->pixelHeight;

    const bool enhanced = options.enhancements.noiseReduction() > 0 || options.enhancements.sharpening() > 0;
    const uint64_t bytesPerPixel = enhanced ? 96 : 64;
    std::error_code error;
    const uintmax_t size = fs::file_size(file.path, error);
    const uint64_t fileSize = error ? 0 : static_cast<uint64_t>(size);
    // At most 65535² × 96 + 2 × file size + 64 MiB: no wrap for any real file.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel +
           (fileSize >= 1 ? 2 * fileSize : 0) + kEstimateOverhead;
  } catch (const std::exception&) {
    return fallback;  // for example no memory to read a huge file: treat it as the biggest photo
  }
}

BatchOptimizer::BatchOptimizer(std::shared_ptr<const JPEGOptimizer> engine)
    : BatchOptimizer(std::move(engine), workerLimitFor(MachineResources::activeProcessorCount()),
                     memoryBudgetFor(MachineResources::physicalMemory())) {}

BatchOptimizer::BatchOptimizer(std::shared_ptr<const JPEGOptimizer> engine, int workerLimit, uint64_t memoryBudget)
    : engine_(std::move(engine)), workerLimit_(std::max(workerLimit, 1)), memoryBudget_(memoryBudget) {
  if (!engine_) throw std::invalid_argument("BatchOptimizer needs an engine");
}

uint64_t BatchOptimizer::estimatedMemory(const InputFile& file, const OptimizationOptions& options) const {
  return estimatedMemory(file, options, memoryBudget_);
}

void BatchOptimizer::optimize(const std::vector<InputFile>& files, const OptimizationOptions& options,
                              const CancellationToken& token, const BatchStartHandler& onStart,
                              const BatchResultHandler& onResult) const {
  const JPEGOptimizer& engine = *engine_;
  // What killed runs left behind (copies of photos in work folders, temporaries beside them) goes
  // before this run adds its own; whatever a live run is using stays.
  removeAbandonedWorkFolders(temporaryFolder(), {kWorkFolderPrefix, kPixelFolderPrefix});
  SafeOutput::removeAbandonedTemporaries(files, options);
  const int limit = concurrencyLimit(workerLimit_, options);
  // The worker limit leaves processors free beside the photos in flight; each photo's search uses
  // its share of them for encodes that run side by side.
  const int encodes = encodesPerPhoto(MachineResources::activeProcessorCount(), limit);
  BatchScheduling::run(
      files, limit, memoryBudget_, [&](const InputFile& file) { return estimatedMemory(file, options); },
      [&](const InputFile& file) { return engine.optimize(file, options, token, encodes); }, token, onStart,
      onResult);
}

namespace BatchScheduling {
namespace {

class UnknownError : public std::exception {
 public:
  const char* what() const noexcept override { return "An unknown error occurred."; }
};

// One photo on its worker thread: nothing at all once the run is cancelled, else its result.
std::optional<OptimizationResult> runJob(const InputFile& file, const Processor& process,
                                         const CancellationToken& token, const BatchStartHandler& onStart) {
  if (token.isCancelled()) return std::nullopt;
  try {
    if (onStart) onStart(file);
    return process(file);
  } catch (const CancellationError&) {
    return std::nullopt;
  } catch (const std::exception& error) {
    // A failure while the run is being stopped is the stop's doing (a tool interrupted, say),
    // not the photo's: the photo ends without a result like every other running photo.
    if (token.isCancelled()) return std::nullopt;
    return OptimizationResult::failure(file.path, error);
  } catch (...) {
    if (token.isCancelled()) return std::nullopt;
    return OptimizationResult::failure(file.path, UnknownError());
  }
}

class Coordinator {
 public:
  Coordinator(const std::vector<InputFile>& files, int limit, uint64_t memoryBudget, const Estimator& estimate,
              const Processor& process, const CancellationToken& token, const BatchStartHandler& onStart,
              const BatchResultHandler& onResult)
      : files_(files),
        limit_(std::max(limit, 1)),
        budget_(memoryBudget),
        estimate_(estimate),
        process_(process),
        token_(token),
        onStart_(onStart),
        onResult_(onResult) {}

  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // Never leaves a job behind: a running job refers to this object and to the caller's files.
  ~Coordinator() {
    while (running_ > 0) takeFinished();
  }

  void run() {
    fill();
    while (running_ > 0) {
      Completion done = takeFinished();
      if (done.result) deliver(*done.result);
      fill();
    }
    if (callbackError_) std::rethrow_exception(callbackError_);
    token_.check();
  }

 private:
  struct Completion {
    size_t job = 0;
    uint64_t estimate = 0;
    std::optional<OptimizationResult> result;
  };

  void fill() {
    while (!stopped_ && next_ < files_.size() && running_ < limit_) {
      if (token_.isCancelled()) return;
      const uint64_t estimate = pending_ ? *pending_ : estimateOf(files_[next_]);
      if (running_ > 0 && (inFlight_ > budget_ || budget_ - inFlight_ < estimate)) {
        pending_ = estimate;  // kept so that it is not computed again
        return;
      }
      pending_.reset();
      const size_t job = next_;
      try {
        threads_.emplace(job, std::thread([this, job, estimate] { finish(job, estimate); }));
      } catch (const std::system_error& error) {
        // No thread to be had now: wait for a running photo to free one, or fail this photo.
        if (running_ > 0) {
          pending_ = estimate;
          return;
        }
        ++next_;
        deliver(OptimizationResult::failure(files_[job].path, error));
        continue;
      }
      ++next_;
      ++running_;
      inFlight_ += estimate;
    }
  }

  uint64_t estimateOf(const InputFile& file) const {
    try {
      return estimate_(file);
    } catch (...) {
      return budget_;
    }
  }

  // The body of a worker thread.
  void finish(size_t job, uint64_t estimate) {
    std::optional<OptimizationResult> result = runJob(files_[job], process_, token_, onStart_);
    {
      const std::lock_guard lock(mutex_);
      finished_.push_back(Completion{job, estimate, std::move(result)});
    }
    changed_.notify_one();
  }

  // Waits for the next job to finish, in completion order, and retires it.
  Completion takeFinished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !finished_.empty(); });
    Completion done = std::move(finished_.front());
    finished_.pop_front();
    lock.unlock();
    auto thread = threads_.find(done.job);
    thread->second.join();
    threads_.erase(thread);
    --running_;
    inFlight_ -= done.estimate;
    return done;
  }

  void deliver(const OptimizationResult& result) {
    if (stopped_ || !onResult_) return;
    try {
      onResult_(result);
    } catch (...) {
      // The caller can take no more: start nothing new, let the running photos end, then raise.
      callbackError_ = std::current_exception();
      stopped_ = true;
    }
  }

  const std::vector<InputFile>& files_;
  const int limit_;
  const uint64_t budget_;
  const Estimator& estimate_;
  const Processor& process_;
  const CancellationToken& token_;
  const BatchStartHandler& onStart_;
  const BatchResultHandler& onResult_;

  // Coordinator state: touched only by the thread that runs the batch.
  size_t next_ = 0;
  int running_ = 0;
  uint64_t inFlight_ = 0;
  std::optional<uint64_t> pending_;
  std::map<size_t, std::thread> threads_;
  bool stopped_ = false;
  std::exception_ptr callbackError_;

  // The completion queue, shared with the workers.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Completion> finished_;
};

}  // namespace

void run(const std::vector<InputFile>& files, int limit, uint64_t memoryBudget, const Estimator& estimate,
         const Processor& process, const CancellationToken& token, const BatchStartHandler& onStart,
         const BatchResultHandler& onResult) {
  token.check();
  Coordinator coordinator(files, limit, memoryBudget, estimate, process, token, onStart, onResult);
  coordinator.run();
}

}  // namespace BatchScheduling
}  // namespace orbisk
