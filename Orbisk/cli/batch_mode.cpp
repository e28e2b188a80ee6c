#include "Orbisk/cli/batch_mode.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Orbisk/cli/json_writer.h"
#include "Orbisk/cli/result_json.h"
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

constexpr const char* kUsage =
    "Usage: orbisk --batch [--lossless] [--output copies|folder|replace] [--export-folder DIR]\n"
    "                      [--noise F] [--sharpen F] [--auto] [--] PATH...\n"
    "Processes the JPEG and HEIC photos in the files and folders given and prints one JSON object\n"
    "per photo, then a summary. Strengths F are fractions 0...1; --auto decides the noise reduction\n"
    "per photo, up to --noise. --output folder needs --export-folder.\n"
    "Exit status: 0 done, 1 a photo failed, 2 unusable arguments, 130 interrupted.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct BatchArguments {
  OptimizationOptions options;
  std::vector<fs::path> paths;
  bool help = false;
};

// A whole argument in C notation; nothing else may follow the number.
std::optional<double> parseStrength(const std::string& text) {
  if (text.empty() || std::string(" \t\n\v\f\r").find(text.front()) != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The run's settings, or a one-line reason why the arguments cannot be used.
std::optional<BatchArguments> parseArguments(const std::vector<std::string>& arguments, std::string& error) {
  BatchArguments parsed;
  std::optional<OutputMode> output;
  std::optional<fs::path> exportFolder;
  double noise = 0;
  double sharpening = 0;
  bool automatic = false;
  bool onlyPaths = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (onlyPaths || argument.empty() || argument[0] != '-' || argument == "-") {
      parsed.paths.emplace_back(argument);
      continue;
    }
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= arguments.size()) {
        error = argument + " needs a value.";
        return nullptr;
      }
      return &arguments[++i];
    };
    if (argument == "--") {
      onlyPaths = true;
    } else if (argument == "--help" || argument == "-h") {
      parsed.help = true;
      return parsed;
    } else if (argument == "--lossless") {
      parsed.options.compression = CompressionMode::lossless;
    } else if (argument == "--auto") {
      automatic = true;
    } else if (argument == "--output") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      output = outputModeFromRawValue(*text);
      if (!output) {
        error = "Unknown output mode: " + *text + ".";
        return std::nullopt;
      }
    } else if (argument == "--export-folder") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      if (text->empty()) {
        error = "--export-folder needs a folder.";
        return std::nullopt;
      }
      exportFolder = *text;
    } else if (argument == "--noise" || argument == "--sharpen") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      const auto strength = parseStrength(*text);
      if (!strength || *strength < 0 || *strength > 1) {
        error = argument + " needs a number from 0 to 1.";
        return std::nullopt;
      }
      (argument == "--noise" ? noise : sharpening) = *strength;
    } else {
      error = "Unknown option: " + argument + ".";
      return std::nullopt;
    }
  }
  if (parsed.paths.empty()) {
    error = "No files or folders given.";
    return std::nullopt;
  }
  parsed.options.output = output.value_or(OutputMode::copies);
  if ((parsed.options.output == OutputMode::folder) != exportFolder.has_value()) {
    error = "--export-folder goes with --output folder, and only with it.";
    return std::nullopt;
  }
  if (exportFolder) {
    std::error_code code;
    parsed.options.exportFolder = fs::absolute(*exportFolder, code).lexically_normal();
    if (code) {
      error = "Cannot use the export folder: " + code.message() + ".";
      return std::nullopt;
    }
  }
  parsed.options.enhancements = EnhancementOptions(noise, sharpening, automatic);
  return parsed;
}

// Turns SIGINT and SIGTERM into a cancellation of the run's token for as long as it lives.
// The signals are blocked in the calling thread, and so in every thread started afterwards (the
// batch's workers; child processes get a clean mask from the helper runner), and read from a
// signalfd by one watching thread.
class SignalWatcher {
 public:
  explicit SignalWatcher(CancellationToken& token) : token_(token) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    signals_ = FileDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_.valid() || !stop_.valid()) return;
    thread_ = std::thread([this] { watch(); });
  }

  ~SignalWatcher() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    // A signal that came after the run ended is dropped with the blocked mask kept: the process
    // is about to end with the run's own status.
  }

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  bool interrupted() const { return interrupted_; }

 private:
  void watch() {
    while (true) {
      pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (fds[0].revents != 0 && ::read(signals_.get(), &info, sizeof info) == sizeof info) {
        interrupted_ = true;
        token_.cancel();
      }
    }
  }

  CancellationToken& token_;
  FileDescriptor signals_;
  FileDescriptor stop_;
  std::atomic<bool> interrupted_ = false;
  std::thread thread_;
};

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
void reportFailure(const OptimizationResult& result) {
  std::string line = result.input().string() + ": " + withCause(result.message(), result.cause());
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int runBatchMode(const std::vector<std::string>& arguments) {
  std::string error;
  const auto parsed = parseArguments(arguments, error);
  if (!parsed) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  if (parsed->help) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailed;
  }
  const OptimizationOptions& options = parsed->options;

  // A reader that goes away must not end the process in the middle of a photo: a refused line
  // cancels the run instead.
  std::signal(SIGPIPE, SIG_IGN);
  CancellationToken token;
  SignalWatcher watcher(token);

  Tally tally;
  const auto report = [&](const OptimizationResult& result) {
    tally.add(result);
    if (result.status() == ResultStatus::failed) reportFailure(result);
    if (!tally.outputRefused && !emit(batchLine(result))) {
      tally.outputRefused = true;
      token.cancel();
    }
  };

  bool cancelled = false;
  ScanResult scan;
  try {
    scan = FileScanner::scan(parsed->paths,
                             options.output == OutputMode::folder ? options.exportFolder : std::nullopt, token);
    for (const OptimizationResult& failure : scan.errors) report(failure);

    const auto tools = CompressionTools::installed();
    const BatchOptimizer batch(
        std::make_shared<JPEGOptimizer>(tools ? std::optional(tools->jpegtran) : std::nullopt));
    batch.optimize(scan.files, options, token, nullptr, report);
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failureLine(failure).c_str());
    return kExitFailed;
  }

  if (!tally.outputRefused) {
    tally.outputRefused = !emit(JSONObject{
        {"bytesAfter", tally.bytesAfter},
        {"bytesBefore", tally.bytesBefore},
        {"failed", tally.failed},
        {"ignored", scan.ignored},
        {"photos", static_cast<int64_t>(scan.files.size())},
    });
  }
  if (watcher.interrupted()) {
    std::fputs("Cancelled.\n", stderr);
    return kExitInterrupted;
  }
  if (cancelled || tally.outputRefused || tally.failed > 0) return kExitFailed;
  return 0;
}

}  // namespace orbisk::Launcher
