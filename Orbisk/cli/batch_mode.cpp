#include "Orbisk/cli/batch_mode.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Orbisk/cli/batch_arguments.h"
#include "Orbisk/cli/json_writer.h"
#include "Orbisk/cli/path_list.h"
#include "Orbisk/cli/progress_line.h"
#include "Orbisk/cli/result_json.h"
#include "Orbisk/cli/signal_watcher.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/pipeline/batch_optimizer.h"
#include "OrbiskCore/pipeline/compression_tools.h"
#include "OrbiskCore/pipeline/file_scanner.h"
#include "OrbiskCore/pipeline/jpeg_optimizer.h"
#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk::Launcher {
namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A batch line is the verify mode's object plus the photo's status and, for a failure that has
// one, its cause.
JSONObject batchLine(const OptimizationResult& result) {
  JSONObject line = resultObject(result);
  line.emplace("status", std::string(rawValue(result.status())));
  if (result.cause()) line.emplace("cause", *result.cause());
  return line;
}

// What the run printed, for the summary.
struct Tally {
  int64_t failed = 0;
  int64_t bytesBefore = 0;
  int64_t bytesAfter = 0;
  bool outputRefused = false;

  void add(const OptimizationResult& result) {
    if (result.status() == ResultStatus::failed) {
      ++failed;
    } else {
      bytesBefore += result.originalBytes();
      bytesAfter += result.outputBytes();
    }
  }
};

// A failed photo also gets one line on standard error: its path, why it failed and what the tool
// or library that failed said.
void reportFailure(const OptimizationResult& result, ProgressLine& progress) {
  std::string line = result.input().string() + ": " + withCause(result.message(), result.cause());
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  progress.printAbove(line);
}

// The one line on standard error when standard output refuses the results; `error` is the errno
// of the refused write.
std::string outputRefusedLine(int error) {
  return std::string("Cannot write to standard output: ") + std::strerror(error) + ". The run stopped.\n";
}

// Takes the locations that are neither a file nor a folder, even through a link (a FIFO, a socket,
// a device), out of `locations` and returns a failed result naming each one: the scan would pass
// over them without a word, yet they were named for processing. Those `keep` refuses (another
// shard's) are taken out without a result.
std::vector<OptimizationResult> takeSpecialFiles(std::vector<fs::path>& locations, const FileScanner::ScanFilter& keep) {
  std::vector<OptimizationResult> refused;
  std::erase_if(locations, [&](const fs::path& location) {
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return false;
    std::error_code error;
    fs::path absolute = fs::absolute(location, error);
    if (error) absolute = location;
    if (!keep || keep(absolute)) {
      refused.push_back(OptimizationResult::failure(absolute, PhotoProcessingError::notRegularFile()));
    }
    return true;
  });
  return refused;
}

// The locations named on the command line, then those of the lists, in their order.
std::vector<fs::path> locationsOf(const BatchArguments& arguments) {
  std::vector<fs::path> locations = arguments.paths;
  for (const std::string& list : arguments.pathLists) {
    std::vector<fs::path> listed = readPathList(list, arguments.listSeparator);
    locations.insert(locations.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  return locations;
}

}  // namespace

int runBatchMode(const std::vector<std::string>& arguments) {
  std::string error;
  const auto parsed = parseBatchArguments(arguments, error);
  if (!parsed) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kBatchUsage);
    return kExitUsage;
  }
  if (parsed->help) {
    if (std::fputs(kBatchUsage, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fputs(outputRefusedLine(errno).c_str(), stderr);
    return kExitFailed;
  }
  const OptimizationOptions& options = parsed->options;
  std::vector<fs::path> locations;
  try {
    locations = locationsOf(*parsed);
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return kExitUsage;
  }
  FileScanner::ScanFilter inShard;
  if (parsed->shard) inShard = [shard = *parsed->shard](const fs::path& location) { return shard.holds(location); };

  // A reader that goes away must not end the process in the middle of a photo: a refused line
  // cancels the run instead.
  std::signal(SIGPIPE, SIG_IGN);
  CancellationToken token;
  SignalWatcher watcher(token);

  // Standard error only, and only on a terminal: standard output carries nothing but the JSON lines.
  ProgressLine progress(STDERR_FILENO, !parsed->quiet);
  const bool outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  Tally tally;
  // Standard output is where the results go: once it refuses one (a full disk, a reader that has
  // gone), the run stops as a cancelled run does, and says why on standard error.
  const auto print = [&](const JSONObject& line) {
    if (tally.outputRefused) return;
    int error = 0;
    // A line bound for the terminal that shows the progress line is written with that line erased.
    const bool written = progress.printAboveWith(outputIsTerminal, [&] {
      if (emit(line)) return true;
      error = errno;
      return false;
    });
    if (written) return;
    tally.outputRefused = true;
    token.cancel();
    progress.printAbove(outputRefusedLine(error));
  };
  const auto report = [&](const OptimizationResult& result) {
    tally.add(result);
    progress.finished(result);
    if (result.status() == ResultStatus::failed) reportFailure(result, progress);
    print(batchLine(result));
  };

  bool cancelled = false;
  ScanResult scan;
  try {
    progress.scanning();
    const std::vector<OptimizationResult> specialFiles = takeSpecialFiles(locations, inShard);
    scan = FileScanner::scan(locations, options.output == OutputMode::folder ? options.exportFolder : std::nullopt,
                             token, inShard);
    progress.begin(static_cast<int64_t>(specialFiles.size() + scan.files.size() + scan.errors.size()));
    for (const OptimizationResult& failure : specialFiles) report(failure);
    for (const OptimizationResult& failure : scan.errors) report(failure);

    // The installed tools; without them, every JPEG fails with its reason.
    const BatchOptimizer batch(std::make_shared<const JPEGOptimizer>());
    batch.optimize(scan.files, options, token, [&](const InputFile& photo) { progress.started(photo); }, report);
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (const std::exception& failure) {
    progress.clear();
    std::fprintf(stderr, "%s\n", failureLine(failure).c_str());
    return kExitFailed;
  }
  progress.clear();

  print(JSONObject{
      {"bytesAfter", tally.bytesAfter},
      {"bytesBefore", tally.bytesBefore},
      {"failed", tally.failed},
      {"ignored", scan.ignored},
      {"photos", static_cast<int64_t>(scan.files.size())},
  });
  if (watcher.interrupted()) {
    std::fputs("Cancelled.\n", stderr);
    return kExitInterrupted;
  }
  if (cancelled || tally.outputRefused || tally.failed > 0) return kExitFailed;
  return 0;
}

}  // namespace orbisk::Launcher
