#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {

// runTool runs one tool (`jpegtran` or `orbisk-encode`, as its ToolRequest names it) once, as a
// child process, and returns the bytes it wrote.
//
// The run happens in a new private work folder "Orbisk-<UUID>" in the temporary folder ($TMPDIR
// when it is an existing folder, else /tmp). Without `inputFile`, `original` is written there as
// "source.jpg" and is the tool's input; with it, that file is the input (and is never removed
// here; `original` is ignored). The tool writes "result.jpg" in the work folder. Arguments after
// the tool's own path:
//   jpegtran: -copy all -optimize -progressive -maxscans SCANS -maxmemory KB -outfile RESULT
//     INPUT, with the JPEG limits kMaxJPEGScans and kMaxJPEGMemory
//   encoder: INPUT RESULT arguments...
// The tool's standard output and error go to /dev/null; standard input, environment and working
// folder are inherited, but for GLIBC_TUNABLES, which also asks the tool's memory allocator for
// transparent huge pages (glibc.malloc.hugetlb=1) unless it already says otherwise.
//
// Result (ToolOutput): the bytes of "result.jpg" when the tool exits with status 0; no bytes but
// the cause when it exits with another status than 0, 2 and 4, or is killed by a signal (the
// caller decides what that means).
// Every PhotoProcessingError it throws for the tool's ending carries that ending as its cause.
// Throws:
//  - CancellationError when `token` is cancelled while the tool runs (the tool gets SIGTERM, is
//    killed if it has not ended a second later, and is reaped) or by the time it ends, whatever
//    its status;
//  - PhotoProcessingError::noTemporarySpace() when the temporary folder's file system is full:
//    "source.jpg" or the work folder cannot be made for want of space, or the tool ended with
//    any status but 0 while less free space was left than the source's size (at least 1 MiB);
//  - PhotoProcessingError::invalidJPEG() when the tool exits with status 2;
//  - PhotoProcessingError::unsupported(kTooLargeForSmartMessage) when it exits with status 4 (the
//    encoder tool's "the picture needs more memory than it may use");
//  - PhotoProcessingError::toolTimedOut() when the tool has not ended by toolDeadline(size of its
//    input): it stopped responding (it hangs, or was stopped with SIGSTOP). It is ended as on a
//    cancellation;
//  - std::filesystem::filesystem_error naming the path when the work folder cannot be made,
//    "source.jpg" cannot be written, the tool cannot be started, or "result.jpg" is missing or
//    unreadable after status 0.
// The work folder and everything in it is gone when the call returns or throws; no child process
// outlives the call.
//
// Blocks the calling thread until the tool ends or the token is cancelled (checked every 25 ms).
// Any number of calls may run at once on different threads.

// The start of every work folder's name; a UUID follows.
inline constexpr const char* kWorkFolderPrefix = "Orbisk-";

// How long a tool run on an input of `inputBytes` bytes may take before it counts as no longer
// responding: ten minutes, and ten more seconds for every megabyte of input. Far more than any
// healthy run needs on a slow, busy machine (the largest photo Smart takes decodes and encodes
// within a minute or two there); only a hung or stopped tool reaches it.
std::chrono::milliseconds toolDeadline(uint64_t inputBytes);

// How a tool run shares the processors: as the rest of Orbisk's work, or in the background,
// yielding to it (for a run whose result is needed only once that work is done).
enum class ToolPriority { normal, background };

// What a tool run that did not throw gave: the bytes of "result.jpg", or how the tool ended
// without them ("orbisk-encode exited with status 3 (unsupported JPEG)", "jpegtran was killed by
// SIGSEGV"); the tool is named by its file name.
struct ToolOutput {
  std::optional<std::vector<uint8_t>> bytes;
  std::optional<FailureCause> cause;  // present exactly when `bytes` is absent
  // An encoder run asked for a baseline twin: the bytes of "baseline.jpg" when the tool wrote it.
  std::optional<std::vector<uint8_t>> baselineTwin;
};

// Whether an encoder run also asks orbisk-encode for the baseline copy of its result (the same
// coefficients, decoding to the same pixels faster).
enum class BaselineTwin { none, wanted };

// Told the bytes of an encoder run's baseline twin as soon as the tool has completed it, while the
// tool goes on with its result.
using TwinReady = std::function<void(std::vector<uint8_t> twin)>;

// One run of one tool: which tool it is (its argument layout, and how its exit statuses read), its
// input, and how it runs.
struct ToolRequest {
  enum class Tool { jpegtran, encoder };
  Tool tool = Tool::jpegtran;
  std::filesystem::path program;
  // The input: these bytes, written to the work folder, unless `inputFile` names the input file.
  std::span<const uint8_t> original;
  std::optional<std::filesystem::path> inputFile;
  // Encoder runs: the arguments after INPUT RESULT (the quality, a pixel file's layout).
  std::vector<std::string> arguments;
  // Encoder runs: the arguments end with "--baseline-copy BASELINE", BASELINE being
  // "baseline.jpg" in the work folder, whose bytes are read as `baselineTwin` after status 0 when
  // the tool wrote it.
  BaselineTwin twin = BaselineTwin::none;
  ToolPriority priority = ToolPriority::normal;
  // With a twin wanted as well, the tool's standard output is a pipe on which it signals that the
  // twin is complete: `twinReady` is then called on the calling thread with the twin's bytes while
  // the tool still runs (then `baselineTwin` stays empty), unless the token is cancelled by then.
  // It may cancel the token to stop the tool, which is then ended as on any cancellation. Whether
  // the run succeeded is still decided by how the tool ends: a twin handed over belongs to a result
  // only when the call returns it.
  TwinReady twinReady;
  // Replaces toolDeadline(size of the input) when given.
  std::optional<std::chrono::milliseconds> deadline;

  // jpegtran's lossless transcode of `original`.
  static ToolRequest jpegtranRun(std::filesystem::path jpegtran, std::span<const uint8_t> original);
  // orbisk-encode given the JPEG `original` and `arguments`.
  static ToolRequest encoderRun(std::filesystem::path encoder, std::span<const uint8_t> original,
                                std::vector<std::string> arguments);
};

// Runs the request as described above, keeping the cause when there is no result.
ToolOutput runTool(const ToolRequest& request, const CancellationToken& token);

// The runs the pipeline makes, each with its tool's fixed argument layout, as runTool does them:

// jpegtran's lossless transcode of `original`: optimised, progressive, every marker copied.
ToolOutput runTranscoder(const std::filesystem::path& jpegtran, std::span<const uint8_t> original,
                         const CancellationToken& token, ToolPriority priority = ToolPriority::normal);

// orbisk-encode re-encoding the JPEG `original` at `quality` (1...100).
ToolOutput runEncoder(const std::filesystem::path& encoder, std::span<const uint8_t> original, int quality,
                      const CancellationToken& token, BaselineTwin twin = BaselineTwin::none);

// orbisk-encode encoding the raw pixel file `pixels` of width x height samples at `quality`;
// `pixelFormat` is the encoder's pixel-format argument ("--rgb" or "--gray").
ToolOutput runEncoderOnPixels(const std::filesystem::path& encoder, const std::filesystem::path& pixels,
                              const std::string& pixelFormat, int64_t width, int64_t height, int quality,
                              const CancellationToken& token, BaselineTwin twin = BaselineTwin::none,
                              const TwinReady& twinReady = {});

}  // namespace orbisk
