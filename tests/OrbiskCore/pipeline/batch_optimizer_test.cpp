/*
 * Pins down how a batch of photos shares the machine's processors and memory. The first tests feed
 * plain numbers and small files to the formulas for worker count, encodes per photo, memory budget
 * and memory estimate. The next ones drive BatchScheduling::run with injected estimates and work,
 * so that admission, errors and cancellation can be read from an event log that Workbench keeps
 * under a mutex. The last ones run the real JPEGOptimizer on generated photos and look at the
 * results and at what lands on disk. The estimate links these parts: it is what gets weighed
 * against the budget before a photo starts.
 */
#include "OrbiskCore/pipeline/batch_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/platform/machine_resources.h"
#include "support/build_tree.h"
#include "support/heic_fixtures.h"
#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Leaving out the second argument gives default enhancements, which the concurrency test expects
// to leave the worker limit alone.
OptimizationOptions optionsWith(CompressionMode compression, EnhancementOptions enhancements = {}) {
  OptimizationOptions options;
  options.compression = compression;
  options.enhancements = enhancements;
  return options;
}

// ---- limits from the machine ----

TEST(BatchLimits, WorkerLimitFromProcessorCount) {
  // Half the processors, rounded down and held between 1 and 4: 5 gives 2, 3 gives 1 and 128 stops
  // at 4. A count of 0 must still yield one worker, or no photo would ever start.
  const std::map<int, int> expected = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2},  {5, 2},
                                       {6, 3}, {7, 3}, {8, 4}, {9, 4}, {12, 4}, {128, 4}};
  for (const auto& [processors, limit] : expected) {
    EXPECT_EQ(BatchOptimizer::workerLimitFor(processors), limit) << processors << " processors";
  }
}

TEST(BatchLimits, EachPhotoEncodesOnItsShareOfTheProcessors) {
  struct Case {
    int processors;
    int photos;
    int encodes;
  };
  // Whole division of processors by photos, raised to at least 1: 12 over 4 is 3, while 2 over 4
  // would be 0 and becomes 1. The last case has no photos at all, so the divisor must not be used
  // as it comes.
  for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{3, 1, 3}, Case{4, 2, 2}, Case{8, 4, 2}, Case{12, 4, 3},
                        Case{8, 2, 4}, Case{2, 4, 1}, Case{0, 0, 1}}) {
    EXPECT_EQ(BatchOptimizer::encodesPerPhoto(c.processors, c.photos), c.encodes)
        << c.processors << " processors, " << c.photos << " photos";
  }
}

TEST(BatchLimits, MemoryBudgetFromPhysicalMemory) {
  // A quarter of the memory, with a floor of 256 MiB. The two meet at exactly 1 GiB, and four
  // bytes more give the first budget above the floor. The UINT64_MAX entry catches arithmetic that
  // multiplies or rounds up before dividing, since that would wrap around.
  const std::map<uint64_t, uint64_t> expected = {
      {0, 256 * kMiB},          {512 * kMiB, 256 * kMiB},          {kGiB, 256 * kMiB},
      {kGiB + 4, kGiB / 4 + 1}, {8 * kGiB, 2 * kGiB},              {16 * kGiB, 4 * kGiB},
      {UINT64_MAX, UINT64_MAX / 4}};
  for (const auto& [memory, budget] : expected) {
    EXPECT_EQ(BatchOptimizer::memoryBudgetFor(memory), budget) << memory << " bytes";
  }
}

TEST(BatchLimits, NoiseReductionInSmartModeAllowsTwoPhotosAtOnce) {
  struct Case {
    int workerLimit;
    OptimizationOptions options;
    int expected;
  };
  // The cap is the smaller of the worker limit and 2, so 4 becomes 2 but 1 stays 1. It takes both
  // Smart mode and a first strength above zero: the second strength, the flag or Lossless mode
  // leave all 4 workers.
  const std::vector<Case> cases = {
      {4, optionsWith(CompressionMode::smart, EnhancementOptions(0.5, 0, false)), 2},
      {4, optionsWith(CompressionMode::smart, EnhancementOptions(0.5, 0.5, true)), 2},
      {1, optionsWith(CompressionMode::smart, EnhancementOptions(0.5, 0, false)), 1},
      {4, optionsWith(CompressionMode::smart, EnhancementOptions(0, 0.5, false)), 4},
      {4, optionsWith(CompressionMode::smart, EnhancementOptions(0, 0, true)), 4},
      {4, optionsWith(CompressionMode::lossless, EnhancementOptions(0.5, 0, false)), 4},
      {3, optionsWith(CompressionMode::smart), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchOptimizer::concurrencyLimit(c.workerLimit, c.options), c.expected)
        << c.workerLimit << " " << c.options.enhancements.description();
  }
}

TEST(BatchLimits, TheConstructorAsksTheMachine) {
  // No compression tools are needed here, because the test reads limits and optimizes nothing.
  const BatchOptimizer batch(std::make_shared<JPEGOptimizer>(std::nullopt));
  EXPECT_EQ(batch.workerLimit(), BatchOptimizer::workerLimitFor(MachineResources::activeProcessorCount()));
  EXPECT_EQ(batch.memoryBudget(), BatchOptimizer::memoryBudgetFor(MachineResources::physicalMemory()));
  EXPECT_GE(MachineResources::activeProcessorCount(), 1);
  EXPECT_GT(MachineResources::physicalMemory(), 0u);
}

// ---- memory estimate ----

// A JPEG that claims `width` x `height` in its frame header, padded after its end to `size` bytes.
std::vector<uint8_t> jpegClaiming(int width, int height, size_t size) {
  // The picture really is 16 x 16, so a large claim costs no large file. After the patch the image
  // data no longer matches the header, which makes the bytes fit for reading a size but not for
  // decoding.
  testing::JPEGRecipe recipe;
  recipe.width = 16;
  recipe.height = 16;
  std::vector<uint8_t> bytes = testing::makeJPEG(recipe);
  for (size_t i = 0; i + 8 < bytes.size(); ++i) {
    // FF C0 opens a baseline frame header and FF C2 a progressive one. After the two marker bytes
    // come two of length and one of precision, so height sits at offset 5 and width at 7, both
    // high byte first: 3000 is stored as 0B B8 and 4000 as 0F A0. The loop bound keeps offset 8
    // inside the vector.
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<uint8_t>(height & 0xFF);
      bytes[i + 7] = static_cast<uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<uint8_t>(width & 0xFF);
      break;
    }
  }
  // Taking the larger size means the JPEG is not cut short: a `size` of 0 returns it at its own
  // length.
  bytes.resize(std::max(size, bytes.size()), 0);
  return bytes;
}

TEST(BatchEstimate, FromThePixelSizeAndTheFileSize) {
  TemporaryFolder folder;
  const fs::path photo = folder / "big.jpg";
  testing::writeFile(photo, jpegClaiming(4000, 3000, 5'000'000));
  const InputFile file{photo, "big.jpg"};
  // 64 bytes per pixel, twice the file size and a fixed 64 MiB: 12,000,000 x 64 = 768,000,000,
  // plus 10,000,000, plus 67,108,864.
  EXPECT_EQ(BatchOptimizer::estimatedMemory(file, optionsWith(CompressionMode::smart), 1), 845'108'864u);
  // An enhancement strength raises the cost to 96 bytes per pixel, which adds 12,000,000 x 32 =
  // 384,000,000 to the plain estimate.
  EXPECT_EQ(BatchOptimizer::estimatedMemory(file, optionsWith(CompressionMode::smart, EnhancementOptions(0.3, 0, false)), 1),
            1'229'108'864u);
  // Enhancement strengths decide, in Lossless mode too; the automatic flag alone does not.
  EXPECT_EQ(BatchOptimizer::estimatedMemory(file, optionsWith(CompressionMode::lossless, EnhancementOptions(0, 0.2, false)), 1),
            1'229'108'864u);
  EXPECT_EQ(BatchOptimizer::estimatedMemory(file, optionsWith(CompressionMode::smart, EnhancementOptions(0, 0, true)), 1),
            845'108'864u);
}

TEST(BatchEstimate, HeadersFarIntoTheFileAreFound) {
  // Five full APP segments put the frame header beyond the first 320 KiB.
  testing::JPEGRecipe recipe;
  recipe.width = 120;
  recipe.height = 80;
  // 65533 bytes is the largest payload, as the two length bytes count towards the 65535 limit.
  // With its marker each segment takes 65537 bytes, so five take 327,685, just past 320 KiB
  // (327,680).
  for (int i = 0; i < 5; ++i) recipe.markers.push_back({0xE2 + i, std::vector<uint8_t>(65533, 0x41)});
  TemporaryFolder folder;
  const fs::path photo = folder / "tagged.jpg";
  testing::writeFile(photo, testing::makeJPEG(recipe));
  const uint64_t size = fs::file_size(photo);
  // Guards the premise: with a smaller file the estimate could come out right without the header
  // being far in.
  ASSERT_GT(size, 320u * 1024u);
  EXPECT_EQ(BatchOptimizer::estimatedMemory({photo, "tagged.jpg"}, optionsWith(CompressionMode::smart), 1),
            120u * 80u * 64u + 2 * size + 64 * kMiB);
}

TEST(BatchEstimate, PaddingAfterTheImageIsJustFileSize) {
  testing::JPEGRecipe recipe;
  recipe.width = 120;
  recipe.height = 80;
  TemporaryFolder folder;
  // The short tail contains FF bytes, which a marker scan could stumble over, and the long one is
  // plain zeros. Neither may change the pixel size found. Each tail byte adds two to the estimate
  // through the file size, so the six-byte tail adds 12.
  for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>{0x4B, 0x9E, 0xFF, 0xFF, 0xFF, 0xFF},
                                           std::vector<uint8_t>(44758, 0x00)}) {
    std::vector<uint8_t> bytes = testing::makeJPEG(recipe);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const fs::path photo = folder / ("padded-" + std::to_string(tail.size()) + ".jpg");
    testing::writeFile(photo, bytes);
    EXPECT_EQ(BatchOptimizer::estimatedMemory({photo, "padded.jpg"}, optionsWith(CompressionMode::smart), 1),
              120u * 80u * 64u + 2 * bytes.size() + 64 * kMiB);
  }
}

TEST(BatchEstimate, HEICSizeComesFromItsHeader) {
  TemporaryFolder folder;
  const fs::path photo = folder / "a.heic";
  testing::HEICRecipe recipe;
  recipe.width = 96;
  recipe.height = 64;
  testing::writeFile(photo, testing::makeHEIC(recipe));
  const uint64_t size = fs::file_size(photo);
  // HEIC is charged like JPEG: 96 x 64 pixels at 64 bytes are 393,216, plus twice the file size
  // and 64 MiB.
  EXPECT_EQ(BatchOptimizer::estimatedMemory({photo, "a.heic"}, optionsWith(CompressionMode::smart), 1),
            96u * 64u * 64u + 2 * size + 64 * kMiB);
}

TEST(BatchEstimate, UnreadableSizesFallBackToTheBudget) {
  TemporaryFolder folder;
  testing::writeFile(folder / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  testing::writeFile(folder / "empty.jpg", {});
  // Width 0 makes the pixel count zero, and the formula would then yield a very small estimate.
  // Such a size has to count as unreadable instead.
  testing::writeFile(folder / "zero.jpg", jpegClaiming(0, 3000, 0));
  // Other kinds of file under a photo's name: the estimate neither waits for a FIFO's writer nor
  // reads endless zeros.
  testing::makeFIFO(folder / "fifo.jpg");
  std::filesystem::create_symlink("/dev/zero", folder / "device.jpg");
  std::filesystem::create_directory(folder / "folder.jpg");
  // The budget is passed in, so the expected fallback does not depend on the machine running the
  // test.
  const BatchOptimizer batch(std::make_shared<JPEGOptimizer>(std::nullopt), 2, 3 * kGiB);
  // "missing.jpg" is deliberately not created. An estimate equal to the whole budget leaves no
  // room for another photo beside it, so a photo of unknown size is treated with the most caution.
  for (const std::string name :
       {"text.jpg", "empty.jpg", "zero.jpg", "missing.jpg", "fifo.jpg", "device.jpg", "folder.jpg"}) {
    EXPECT_EQ(batch.estimatedMemory({folder / name, name}, optionsWith(CompressionMode::smart)), 3 * kGiB) << name;
  }
}

// ---- admission and completion, with injected estimates and work ----

// Records what the coordinator does, in order: "estimate N", "start N", "end N", "result N".
class Workbench {
 public:
  // Nothing is opened under these paths, since estimates and work are injected. The index serves
  // as both file name and relative path, so starts, which log the relative path, and results,
  // which log the file name, label a photo alike.
  std::vector<InputFile> files(int count) {
    std::vector<InputFile> out;
    for (int i = 0; i < count; ++i) out.push_back({fs::path("/photos") / std::to_string(i), std::to_string(i)});
    return out;
  }

  void log(const std::string& event, const InputFile& file) {
    const std::lock_guard lock(mutex_);
    events_.push_back(event + " " + file.relativePath);
  }
  std::vector<std::string> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

  static OptimizationResult resultFor(const InputFile& file) {
    return OptimizationResult(file.path, file.path, 100, 90, 1, 1, ResultStatus::optimized, "done");
  }

  // Both handlers capture `this`, so the bench has to outlive the run they are passed to.
  BatchStartHandler onStart() {
    return [this](const InputFile& file) { log("start", file); };
  }
  BatchResultHandler onResult() {
    return [this](const OptimizationResult& result) {
      const std::lock_guard lock(mutex_);
      events_.push_back("result " + result.input().filename().string());
    };
  }

 private:
  // Work logs from the threads it runs on, next to the start and result handlers. Mutable, so that
  // the const events() can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Work that takes long enough for a wrongly admitted photo to start before it ends.
BatchScheduling::Processor slowWork(Workbench& bench) {
  // "end N" is logged before the result is handed back, so it comes ahead of "result N" in the
  // log.
  return [&bench](const InputFile& file) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bench.log("end", file);
    return Workbench::resultFor(file);
  };
}

TEST(BatchScheduling, APhotoThatDoesNotFitBesideTheRunningOneWaitsForIt) {
  Workbench bench;
  const auto files = bench.files(3);
  const CancellationToken token;
  // Two photos would need 2400 MiB of the 2048 MiB budget. The limit of 4 leaves places free, so
  // memory alone holds the second photo back.
  BatchScheduling::run(
      files, 4, 2 * kGiB,
      [&](const InputFile& file) {
        bench.log("estimate", file);
        return 1200 * kMiB;
      },
      slowWork(bench), token, bench.onStart(), bench.onResult());
  // One photo at a time; each estimate is made once, also for a photo that had to wait.
  std::vector<std::string> work;
  std::vector<std::string> estimates;
  // rfind with position 0 tests for a prefix. Estimates are split off because their place among
  // the starts and ends is not pinned down, just their own order and that each is made once.
  for (const auto& event : bench.events()) (event.rfind("estimate", 0) == 0 ? estimates : work).push_back(event);
  EXPECT_EQ(work, (std::vector<std::string>{"start 0", "end 0", "result 0", "start 1", "end 1", "result 1", "start 2",
                                            "end 2", "result 2"}));
  EXPECT_EQ(estimates, (std::vector<std::string>{"estimate 0", "estimate 1", "estimate 2"}));
}

TEST(BatchScheduling, APhotoBiggerThanTheBudgetRunsAlone) {
  Workbench bench;
  const auto files = bench.files(4);
  const std::vector<uint64_t> estimates = {100, 5000, 100, 100};
  const CancellationToken token;
  // Photo 1 exceeds the budget of 1000 by itself, so it has to wait until nothing runs and is then
  // let in anyway. Photos 2 and 3 would fit beside photo 0 (300 in all) but must not overtake it,
  // or a big photo could be put off again and again.
  BatchScheduling::run(
      files, 4, 1000, [&](const InputFile& file) { return estimates[std::stoul(file.relativePath)]; },
      slowWork(bench), token, bench.onStart(), bench.onResult());
  const auto events = bench.events();
  // Four photos with a start, an end and a result each.
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6),
            (std::vector<std::string>{"start 0", "end 0", "result 0", "start 1", "end 1", "result 1"}));
  // The two small photos that follow fit together.
  std::vector<std::string> rest(events.begin() + 6, events.begin() + 8);
  // The two starts may be logged in either order. The 30 ms of work keeps their ends behind both.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"start 2", "start 3"}));
}

TEST(BatchScheduling, FillsUpToTheLimitAndNoFurther) {
  Workbench bench;
  const auto files = bench.files(7);
  const int limit = 3;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int started = 0;
  int mostRunning = 0;
  const CancellationToken token;
  // The budget has room for ten photos of 1 GiB, so the limit of 3 is what stops a fourth.
  BatchScheduling::run(
      files, limit, 10 * kGiB, [](const InputFile&) { return kGiB; },
      [&](const InputFile& file) {
        // Waiting on `changed` releases this lock, so other photos can enter and be counted. The
        // ten-second timeout turns a limit that is not reached into a failed expectation rather
        // than a hang.
        std::unique_lock lock(mutex);
        ++running;
        ++started;
        mostRunning = std::max(mostRunning, running);
        changed.notify_all();
        // Hold every photo until the limit is reached (or nothing more can start).
        changed.wait_for(lock, std::chrono::seconds(10),
                         [&] { return running == limit || started == static_cast<int>(files.size()); });
        // Runs with the lock held again. When the third photo arrives and one leaves, `running`
        // drops to 2, so a photo that has not yet rechecked keeps waiting until the next one
        // starts.
        --running;
        return Workbench::resultFor(file);
      },
      token, bench.onStart(), bench.onResult());
  EXPECT_EQ(mostRunning, limit);
  const auto events = bench.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.rfind("result", 0) == 0; }), 7);
}

TEST(BatchScheduling, ErrorsBecomeFailedResultsAndTheRunGoesOn) {
  Workbench bench;
  const auto files = bench.files(4);
  std::vector<OptimizationResult> results;
  const CancellationToken token;
  BatchScheduling::run(
      files, 2, kGiB, [](const InputFile&) { return kMiB; },
      [](const InputFile& file) -> OptimizationResult {
        // The three throws cover the project's own error type, another std::exception and a value
        // that is no exception at all.
        if (file.relativePath == "1") throw PhotoProcessingError::invalidJPEG();
        if (file.relativePath == "2") throw std::runtime_error("disk on fire");
        if (file.relativePath == "3") throw 42;
        return Workbench::resultFor(file);
      },
      token, nullptr, [&](const OptimizationResult& result) { results.push_back(result); });
  ASSERT_EQ(results.size(), 4u);
  // Two photos run at once, so results can arrive in any order and are looked up by name.
  std::map<std::string, std::pair<ResultStatus, std::string>> byName;
  for (const auto& r : results) byName[r.input().filename().string()] = {r.status(), r.message()};
  EXPECT_EQ(byName["0"].first, ResultStatus::optimized);
  EXPECT_EQ(byName["1"], std::make_pair(ResultStatus::failed, PhotoProcessingError::invalidJPEG().errorDescription()));
  EXPECT_EQ(byName["2"], std::make_pair(ResultStatus::failed, std::string("disk on fire")));
  // A thrown int carries no text, so the message is left open and just the status is checked.
  EXPECT_EQ(byName["3"].first, ResultStatus::failed);
  for (const auto& r : results) {
    if (r.status() == ResultStatus::failed) {
      EXPECT_EQ(r.output(), std::nullopt);
      EXPECT_EQ(r.originalBytes(), 0);
    }
  }
}

TEST(BatchScheduling, CancellingMidRunStartsNothingNewAndWaitsForRunningPhotos) {
  Workbench bench;
  const auto files = bench.files(6);
  CancellationToken token;
  std::atomic<bool> secondStarted = false;
  std::atomic<bool> secondEnded = false;
  // Photos 0 and 1 fill both places. Photo 0 ends once photo 1 runs, its result cancels the token,
  // and photo 1 lingers 20 ms before ending. If run returned without waiting, `secondEnded` would
  // still be false below.
  EXPECT_THROW(BatchScheduling::run(
                   files, 2, kGiB, [](const InputFile&) { return kMiB; },
                   [&](const InputFile& file) -> OptimizationResult {
                     if (file.relativePath == "0") {
                       // Ends (and cancels the run through its result) once the second photo runs.
                       while (!secondStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       return Workbench::resultFor(file);
                     }
                     secondStarted = true;
                     // A running photo notices the cancellation itself and ends without result.
                     while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     secondEnded = true;
                     // Throws CancellationError, which must not turn into a failed result as other
                     // errors do: the log may hold no "result 1".
                     token.check();
                     return Workbench::resultFor(file);
                   },
                   token, bench.onStart(),
                   [&](const OptimizationResult& result) {
                     bench.onResult()(result);
                     // Cancelling inside the result handler comes before the place of photo 0 is
                     // given away, so "start 2" must not appear.
                     token.cancel();
                   }),
               CancellationError);
  EXPECT_TRUE(secondEnded);  // optimize returned only after the running photo ended
  const auto events = bench.events();
  std::vector<std::string> sorted = events;
  // The two starts can be logged in either order, so the comparison is made on sorted events.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"result 0", "start 0", "start 1"})) << ::testing::PrintToString(events);
}

TEST(BatchScheduling, AnAlreadyCancelledTokenEndsAtOnceAndAnEmptyListDoesNothing) {
  Workbench bench;
  int calls = 0;
  // Estimates and work share one counter, so a final 0 shows that neither was called in either
  // run.
  const auto count = [&](const InputFile&) {
    ++calls;
    return kMiB;
  };
  const auto work = [&](const InputFile& file) {
    ++calls;
    return Workbench::resultFor(file);
  };
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_THROW(BatchScheduling::run(bench.files(3), 2, kGiB, count, work, cancelled, bench.onStart(), bench.onResult()),
               CancellationError);
  const CancellationToken token;
  EXPECT_NO_THROW(BatchScheduling::run({}, 2, kGiB, count, work, token, bench.onStart(), bench.onResult()));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(bench.events().empty());
}

TEST(BatchScheduling, AResultHandlerThatThrowsStopsTheRunAfterTheRunningPhotos) {
  Workbench bench;
  const auto files = bench.files(5);
  const CancellationToken token;
  int delivered = 0;
  // An exception from the result handler reaches the caller with its own type, unlike one from the
  // work, which becomes a failed result.
  EXPECT_THROW(BatchScheduling::run(
                   files, 1, kGiB, [](const InputFile&) { return kMiB; }, slowWork(bench), token, bench.onStart(),
                   [&](const OptimizationResult&) {
                     ++delivered;
                     throw std::runtime_error("no more room");
                   }),
               std::runtime_error);
  EXPECT_EQ(delivered, 1);
  // This handler does not log, so "result 0" is absent by design. The missing "start 1" is what
  // shows that the run stopped.
  EXPECT_EQ(bench.events(), (std::vector<std::string>{"start 0", "end 0"}));
}

// ---- with the real engine ----

class BatchOptimizerRun : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so neither the files nor a cancelled token
  // carry over to the next one.
  TemporaryFolder folder;
  CancellationToken token;
  std::shared_ptr<const JPEGOptimizer> engine = std::make_shared<JPEGOptimizer>(CompressionTools::in(kToolsDir));

  InputFile photo(const std::string& name, unsigned seed, int quality = 97) {
    testing::JPEGRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.quality = quality;
    recipe.seed = seed;
    testing::writeFile(folder / name, testing::makeJPEG(recipe));
    return {folder / name, name};
  }
};

TEST_F(BatchOptimizerRun, OneBrokenPhotoFailsAndTheOthersAreSaved) {
  std::vector<InputFile> files = {photo("a.jpg", 1), photo("b.jpg", 2), photo("c.jpg", 3)};
  // A start-of-image marker and an APP0 segment that declares 16 bytes, of which 6 are there
  // before the file ends. No frame header follows.
  testing::writeFile(folder / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
  // Placed second, so there are good photos before and after the failure.
  files.insert(files.begin() + 1, InputFile{folder / "broken.jpg", "broken.jpg"});

  const BatchOptimizer batch(engine, 2, kGiB);
  std::mutex mutex;
  std::vector<std::string> started;
  std::vector<OptimizationResult> results;
  batch.optimize(
      files, optionsWith(CompressionMode::lossless), token,
      [&](const InputFile& file) {
        // With two workers, starts may be reported from different threads, so the list is locked.
        const std::lock_guard lock(mutex);
        started.push_back(file.relativePath);
      },
      [&](const OptimizationResult& result) { results.push_back(result); });

  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"a.jpg", "b.jpg", "broken.jpg", "c.jpg"}));
  ASSERT_EQ(results.size(), 4u);
  for (const auto& result : results) {
    if (result.input() == folder / "broken.jpg") {
      EXPECT_EQ(result.status(), ResultStatus::failed);
      EXPECT_FALSE(result.message().empty());
      EXPECT_EQ(result.output(), std::nullopt);
    } else {
      // Any status but failed will do, as the test does not depend on how much a photo shrinks.
      // What counts is that an output is named and exists.
      EXPECT_NE(result.status(), ResultStatus::failed) << result.message();
      ASSERT_TRUE(result.output());
      EXPECT_TRUE(fs::exists(*result.output()));
    }
  }
}

TEST_F(BatchOptimizerRun, CancellingFromAStartLeavesThatPhotoAndTheRestUntouched) {
  const std::vector<InputFile> files = {photo("1.jpg", 1), photo("2.jpg", 2), photo("3.jpg", 3), photo("4.jpg", 4)};
  const BatchOptimizer batch(engine, 1, kGiB);
  std::vector<std::string> started;
  std::vector<std::string> results;
  EXPECT_THROW(batch.optimize(
                   files, optionsWith(CompressionMode::smart), token,
                   [&](const InputFile& file) {
                     started.push_back(file.relativePath);
                     // With one worker, photo 1 is finished by now. Photo 2 has been announced but
                     // must stop before it delivers a result or saves a file.
                     if (file.relativePath == "2.jpg") token.cancel();
                   },
                   [&](const OptimizationResult& result) { results.push_back(result.input().filename().string()); }),
               CancellationError);
  EXPECT_EQ(started, (std::vector<std::string>{"1.jpg", "2.jpg"}));
  EXPECT_EQ(results, (std::vector<std::string>{"1.jpg"}));
  const fs::path copies = folder / SafeOutput::kOutputFolderName;
  std::vector<std::string> saved;
  // Iterating a folder that does not exist would throw. Skipping it leaves `saved` empty, and the
  // comparison below then reports the missing copy. Anything left behind by photo 2 would show up
  // in this listing too.
  if (fs::exists(copies)) {
    for (const auto& entry : fs::directory_iterator(copies)) saved.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"1.jpg"}));
}

}  // namespace
}  // namespace orbisk
