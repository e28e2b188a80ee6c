#include "OrbiskCore/pipeline/helper_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/child_process.h"
#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/file_reader.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "OrbiskCore/platform/work_folder.h"

namespace orbisk {
namespace {

constexpr std::chrono::milliseconds kPollInterval{25};
// How long a tool may take to end after SIGTERM before it is killed outright.
constexpr std::chrono::milliseconds kTerminationGrace{1000};
constexpr int kInvalidInputStatus = 2;
// Only the encoder tool exits so: the picture needs more memory than it may use.
constexpr int kTooLargeStatus = 4;
// How much nicer than Orbisk a background tool runs: enough that the search's encodes and judges
// take the processors first, not so much that the tool starves behind other programs.
constexpr int kBackgroundNiceness = 10;
// Free space below which a failed tool is taken to have run out of room for its result.
constexpr uint64_t kLeastResultSpace = uint64_t{1} << 20;
// toolDeadline: the time any run may take, and the time added per megabyte of input.
constexpr std::chrono::minutes kDeadlineBase{10};
constexpr std::chrono::seconds kDeadlinePerMegabyte{10};

// The tools fill buffers of tens of megabytes (a picture's coefficients, jpegli's symbols) that
// they touch once and free. Asked to back them with transparent huge pages, glibc's malloc takes a
// third of the page faults for them, and a photo's Smart compression about a tenth less processor
// time. A choice of the user's own in GLIBC_TUNABLES stands.
std::string toolTunables() {
  constexpr std::string_view kHugePages = "glibc.malloc.hugetlb";
  const char* own = std::getenv("GLIBC_TUNABLES");
  std::string tunables = own != nullptr ? own : "";
  if (tunables.find(kHugePages) != std::string::npos) return "GLIBC_TUNABLES=" + tunables;
  if (!tunables.empty()) tunables += ':';
  return "GLIBC_TUNABLES=" + tunables + std::string(kHugePages) + "=1";
}

// The size of the tool's input file; 0 when it cannot be read (the tool then fails on it anyway).
uint64_t sizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// The cause of a run ended at its deadline.
FailureCause overran(const std::filesystem::path& tool, std::chrono::milliseconds deadline) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(deadline).count();
  return FailureCause::tool(tool.filename().string(),
                            "did not end within " + std::to_string(seconds) + " s and was killed");
}

// The source file lives in the work folder: a full disk there is a want of temporary space.
void writeNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) failTemporaryWrite("cannot write", path, errno);
  if (const int error = writeAll(fd.get(), bytes)) failTemporaryWrite("cannot write", path, error);
  if (::close(fd.release()) != 0) failTemporaryWrite("cannot write", path, errno);
}

// jpegtran's -maxmemory counts in units of 1000 bytes.
std::string jpegtranMemoryArgument() { return std::to_string(kMaxJPEGMemory / 1000); }

std::vector<std::string> argumentsFor(const ToolRequest& request, const std::filesystem::path& input,
                                      const std::filesystem::path& result) {
  if (request.tool == ToolRequest::Tool::jpegtran) {
    // The scan and memory limits bound what a crafted file can cost; they are those of every other
    // JPEG decoder in Orbisk, and the optimizer refuses a photo beyond them before jpegtran runs.
    return {"-copy", "all", "-optimize", "-progressive",
            "-maxscans", std::to_string(kMaxJPEGScans), "-maxmemory", jpegtranMemoryArgument(),
            "-outfile", result.string(), input.string()};
  }
  std::vector<std::string> arguments{input.string(), result.string()};
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  return arguments;
}

// What orbisk-encode's exit statuses mean (its own list); jpegtran's are those of every libjpeg
// tool: 1 an error, 2 warnings.
std::string encoderStatusMeaning(int code) {
  switch (code) {
    case 1: return "wrong arguments or a file it cannot open";
    case 2: return "unreadable or broken input";
    case 3: return "unsupported JPEG";
    case 4: return "the picture needs more memory than it may use";
    default: return {};
  }
}

// How the tool ended, as the cause of its failure.
FailureCause causeOf(const std::filesystem::path& tool, bool isEncoderRun, const ExitStatus& status) {
  std::string outcome;
  if (status.kind == ExitStatus::Kind::signalled) {
    const char* name = ::sigabbrev_np(status.code);
    outcome = "was killed by " + (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(status.code));
  } else {
    outcome = "exited with status " + std::to_string(status.code);
    const std::string meaning = isEncoderRun ? encoderStatusMeaning(status.code) : std::string();
    if (!meaning.empty()) outcome += " (" + meaning + ")";
  }
  return FailureCause::tool(tool.filename().string(), outcome);
}

// The reading end of a pipe on which the encoder tool says that its baseline copy is complete.
struct CopySignal {
  FileDescriptor reading;
  FileDescriptor writing;  // the child's standard output; closed here once the child has it

  static CopySignal open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::filesystem::filesystem_error("cannot start tool", std::error_code(errno, std::generic_category()));
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
  }

  // Waits at most `timeout` for the signal. True once it has come; the pipe is closed when the tool
  // closes its end without a signal (it ended, or failed before the copy was complete).
  bool waitFor(std::chrono::milliseconds timeout) {
    pollfd entry{reading.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char byte = 0;
    const ssize_t got = ::read(reading.get(), &byte, 1);
    if (got < 0 && errno == EINTR) return false;
    reading.reset();
    return got == 1;
  }
};

}  // namespace

std::chrono::milliseconds toolDeadline(uint64_t inputBytes) {
  const uint64_t megabytes = (inputBytes + 999'999) / 1'000'000;
  return kDeadlineBase + kDeadlinePerMegabyte * static_cast<int64_t>(std::min<uint64_t>(megabytes, 1u << 30));
}

ToolRequest ToolRequest::jpegtranRun(std::filesystem::path jpegtran, std::span<const uint8_t> original) {
  ToolRequest request;
  request.tool = Tool::jpegtran;
  request.program = std::move(jpegtran);
  request.original = original;
  return request;
}

ToolRequest ToolRequest::encoderRun(std::filesystem::path encoder, std::span<const uint8_t> original,
                                    std::vector<std::string> arguments) {
  ToolRequest request;
  request.tool = Tool::encoder;
  request.program = std::move(encoder);
  request.original = original;
  request.arguments = std::move(arguments);
  return request;
}

ToolOutput runTool(const ToolRequest& request, const CancellationToken& token) {
  const std::filesystem::path& tool = request.program;
  const std::span<const uint8_t> original = request.original;
  const std::optional<std::filesystem::path>& inputFile = request.inputFile;
  const bool isEncoderRun = request.tool == ToolRequest::Tool::encoder;
  // Declared first so that it is removed last, after the child is gone and the result is in memory.
  const WorkFolder workFolder(kWorkFolderPrefix);
  const std::filesystem::path input = inputFile ? *inputFile : workFolder / "source.jpg";
  const std::filesystem::path result = workFolder / "result.jpg";
  const std::filesystem::path baseline = workFolder / "baseline.jpg";
  if (!inputFile) writeNewFile(input, original);

  std::vector<std::string> arguments = argumentsFor(request, input, result);
  const bool withTwin = request.twin == BaselineTwin::wanted && isEncoderRun;
  if (withTwin) {
    arguments.emplace_back("--baseline-copy");
    arguments.push_back(baseline.string());
  }
  std::optional<CopySignal> signal;
  if (withTwin && request.twinReady) signal = CopySignal::open();
  ChildOptions options;
  options.lowerPriority = request.priority == ToolPriority::background ? kBackgroundNiceness : 0;
  options.standardOutput = signal ? signal->writing.get() : -1;
  options.environment = {toolTunables()};
  ChildProcess child = ChildProcess::spawn(tool, arguments, options);
  if (signal) signal->writing.reset();
  const std::chrono::milliseconds limit =
      request.deadline ? *request.deadline : toolDeadline(inputFile ? sizeOf(input) : original.size());
  const auto endBy = std::chrono::steady_clock::now() + limit;
  // A tool that stopped responding is ended like a cancelled one, and the photo fails.
  const auto endIfOverrun = [&] {
    if (std::chrono::steady_clock::now() < endBy) return;
    child.terminate(kTerminationGrace);
    throw PhotoProcessingError::toolTimedOut().withCause(overran(tool, limit));
  };
  bool twinHandedOver = false;
  for (;;) {
    // While the tool may still signal its twin, the pipe is watched instead of the child: it is
    // closed at the latest when the child ends.
    if (signal && signal->reading.valid()) {
      if (signal->waitFor(kPollInterval) && !token.isCancelled()) {
        twinHandedOver = true;
        request.twinReady(FileReader::readWholeFile(baseline));
      }
      if (token.isCancelled()) {
        child.terminate(kTerminationGrace);
        throw CancellationError();
      }
      endIfOverrun();
      continue;
    }
    if (std::optional<ExitStatus> status = child.waitFor(kPollInterval)) {
      if (token.isCancelled()) throw CancellationError();
      if (status->exitedWith(0)) {
        ToolOutput output{FileReader::readWholeFile(result), std::nullopt, std::nullopt};
        // The twin only speeds the judging up: without one, the result itself is decoded.
        std::error_code missing;
        if (withTwin && !twinHandedOver && std::filesystem::exists(baseline, missing)) {
          output.baselineTwin = FileReader::readWholeFile(baseline);
        }
        return output;
      }
      FailureCause cause = causeOf(tool, isEncoderRun, *status);
      // A tool that cannot write its result on a full disk fails like one given a broken photo:
      // the free space left tells the two apart (the result would be about the input's size).
      if (temporarySpaceBelow(workFolder.path(), std::max<uint64_t>(original.size(), kLeastResultSpace))) {
        throw PhotoProcessingError::noTemporarySpace().withCause(std::move(cause));
      }
      if (status->exitedWith(kInvalidInputStatus)) throw PhotoProcessingError::invalidJPEG().withCause(std::move(cause));
      if (status->exitedWith(kTooLargeStatus)) {
        throw PhotoProcessingError::unsupported(kTooLargeForSmartMessage).withCause(std::move(cause));
      }
      // Any other exit code, and death by any signal (even SIGINT, number 2), is "no result".
      return {std::nullopt, std::move(cause), std::nullopt};
    }
    if (token.isCancelled()) {
      child.terminate(kTerminationGrace);
      throw CancellationError();
    }
    endIfOverrun();
  }
}

ToolOutput runTranscoder(const std::filesystem::path& jpegtran, std::span<const uint8_t> original,
                         const CancellationToken& token, ToolPriority priority) {
  ToolRequest request = ToolRequest::jpegtranRun(jpegtran, original);
  request.priority = priority;
  return runTool(request, token);
}

ToolOutput runEncoder(const std::filesystem::path& encoder, std::span<const uint8_t> original, int quality,
                      const CancellationToken& token, BaselineTwin twin) {
  ToolRequest request = ToolRequest::encoderRun(encoder, original, {std::to_string(quality)});
  request.twin = twin;
  return runTool(request, token);
}

ToolOutput runEncoderOnPixels(const std::filesystem::path& encoder, const std::filesystem::path& pixels,
                              const std::string& pixelFormat, int64_t width, int64_t height, int quality,
                              const CancellationToken& token, BaselineTwin twin, const TwinReady& twinReady) {
  ToolRequest request = ToolRequest::encoderRun(
      encoder, {}, {std::to_string(quality), pixelFormat, std::to_string(width), std::to_string(height)});
  request.inputFile = pixels;
  request.twin = twin;
  request.twinReady = twinReady;
  return runTool(request, token);
}

}  // namespace orbisk
