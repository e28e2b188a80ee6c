#include "OrbiskCore/pipeline/helper_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/child_process.h"
#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/work_folder.h"

namespace orbisk {
namespace {

constexpr std::chrono::milliseconds kPollInterval{25};
// How long a tool may take to end after SIGTERM before it is killed outright.
constexpr std::chrono::milliseconds kTerminationGrace{1000};
constexpr int kInvalidInputStatus = 2;

[[noreturn]] void failFile(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void writeNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) failFile("cannot write", path, errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (got < 0) {
      if (errno == EINTR) continue;
      failFile("cannot write", path, errno);
    }
    written += static_cast<size_t>(got);
  }
  if (::close(fd.release()) != 0) failFile("cannot write", path, errno);
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) failFile("cannot read", path, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) failFile("cannot read", path, errno);
  if (!S_ISREG(status.st_mode)) failFile("cannot read", path, EINVAL);
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(status.st_size));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      failFile("cannot read", path, errno);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

std::vector<std::string> argumentsFor(const std::optional<std::vector<std::string>>& extraArguments,
                                      const std::filesystem::path& input, const std::filesystem::path& result) {
  if (!extraArguments) {
    return {"-copy", "all", "-optimize", "-progressive", "-outfile", result.string(), input.string()};
  }
  std::vector<std::string> arguments{input.string(), result.string()};
  arguments.insert(arguments.end(), extraArguments->begin(), extraArguments->end());
  return arguments;
}

}  // namespace

std::optional<std::vector<uint8_t>> runHelper(const std::filesystem::path& tool, std::span<const uint8_t> original,
                                              const std::optional<std::vector<std::string>>& extraArguments,
                                              const CancellationToken& token,
                                              const std::optional<std::filesystem::path>& inputFile) {
  // Declared first so that it is removed last, after the child is gone and the result is in memory.
  const WorkFolder workFolder("Orbisk-");
  const std::filesystem::path input = inputFile ? *inputFile : workFolder / "source.jpg";
  const std::filesystem::path result = workFolder / "result.jpg";
  if (!inputFile) writeNewFile(input, original);

  ChildProcess child = ChildProcess::spawn(tool, argumentsFor(extraArguments, input, result));
  for (;;) {
    if (std::optional<ExitStatus> status = child.waitFor(kPollInterval)) {
      if (token.isCancelled()) throw CancellationError();
      if (status->exitedWith(0)) return readWholeFile(result);
      if (status->exitedWith(kInvalidInputStatus)) throw PhotoProcessingError::invalidJPEG();
      // Any other exit code, and death by any signal (even SIGINT, number 2), is "no result".
      return std::nullopt;
    }
    if (token.isCancelled()) {
      child.terminate(kTerminationGrace);
      throw CancellationError();
    }
  }
}

}  // namespace orbisk
