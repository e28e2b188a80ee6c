/*
 * Makes awkward inputs for tests and runs programs on them under limits. The JPEG builders edit
 * the bytes of a finished file: manyScanJPEG encodes a picture, has scanLayout find its scans and
 * repeats the last one, while the other two patch the frame header or pad the data before the end
 * marker. runBounded forks, applies the limits in the child before exec, then polls from the
 * parent until the child ends or the deadline passes.
 */
#include "support/hostile_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/jpeg_fixtures.h"

extern char** environ;

namespace orbisk::testing {
namespace {

constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kEOI = 0xD9;

// [begin, end) of every scan (its SOS segment and entropy-coded data) and the offset of the
// end-of-image marker, for a JPEG made by libjpeg (no stray bytes between segments).
struct ScanLayout {
  std::vector<std::pair<size_t, size_t>> scans;
  size_t endOfImage = 0;
};

// Steps from segment to segment by their length fields, starting after the two-byte start marker.
// Data that runs out before an end-of-image marker throws, so a returned layout has endOfImage
// set.
ScanLayout scanLayout(const std::vector<uint8_t>& jpeg) {
  ScanLayout layout;
  size_t position = 2;
  while (position + 2 <= jpeg.size()) {
    if (jpeg[position] != 0xFF) throw std::runtime_error("scanLayout: no marker");
    const uint8_t marker = jpeg[position + 1];
    if (marker == kEOI) {
      layout.endOfImage = position;
      return layout;
    }
    if (position + 4 > jpeg.size()) break;
    // The length field counts its own two bytes but not the marker: an SOS at 100 with length 8
    // ends at 110, where its coded data starts.
    size_t end = position + 2 + (static_cast<size_t>(jpeg[position + 2]) << 8 | jpeg[position + 3]);
    if (marker == kSOS) {
      // Entropy-coded data runs to the first FF that is neither a stuffed zero nor a restart.
      while (end + 1 < jpeg.size() &&
             !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7))) {
        ++end;
      }
      layout.scans.emplace_back(position, end);
    }
    position = end;
  }
  throw std::runtime_error("scanLayout: no end-of-image marker");
}

}  // namespace

std::vector<uint8_t> manyScanJPEG(int width, int height, int scans) {
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.color = JPEGColor::gray;
  recipe.progressive = true;
  // Samples of 128 become zero in JPEG's level shift, so the coefficients are zero and a scan
  // codes to very few bytes.
  const std::vector<uint8_t> flat(static_cast<size_t>(width) * static_cast<size_t>(height), 128);
  const std::vector<uint8_t> jpeg = makeJPEG(recipe, flat);
  const ScanLayout layout = scanLayout(jpeg);
  if (static_cast<int>(layout.scans.size()) > scans) throw std::invalid_argument("manyScanJPEG: too few scans");
  const auto [first, last] = layout.scans.back();
  std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(layout.endOfImage));
  // A copy starts at the SOS marker, without the tables written before it; those stay in force in
  // the decoder. With 6 scans encoded and 499 asked for, 493 copies go in ahead of the end marker.
  for (int i = static_cast<int>(layout.scans.size()); i < scans; ++i) {
    result.insert(result.end(), jpeg.begin() + static_cast<ptrdiff_t>(first), jpeg.begin() + static_cast<ptrdiff_t>(last));
  }
  result.insert(result.end(), jpeg.begin() + static_cast<ptrdiff_t>(layout.endOfImage), jpeg.end());
  return result;
}

std::vector<uint8_t> withDeclaredSize(std::vector<uint8_t> jpeg, int width, int height) {
  size_t position = 2;
  while (position + 9 <= jpeg.size() && jpeg[position] == 0xFF) {
    const uint8_t marker = jpeg[position + 1];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // After marker and length comes one precision byte, then height before width, both
      // big-endian: a height of 2000 (0x07D0) is stored as 07 D0.
      jpeg[position + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[position + 6] = static_cast<uint8_t>(height);
      jpeg[position + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[position + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
    if (marker == kSOS) break;
    position += 2 + (static_cast<size_t>(jpeg[position + 2]) << 8 | jpeg[position + 3]);
  }
  throw std::invalid_argument("withDeclaredSize: no frame header");
}

std::vector<uint8_t> withLongerLastScan(std::vector<uint8_t> jpeg, size_t bytes) {
  if (jpeg.size() < 4 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9)
    throw std::invalid_argument("withLongerLastScan: no end-of-image marker at the end");
  jpeg.insert(jpeg.end() - 2, bytes, 0x00);
  return jpeg;
}

void makeFIFO(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

void makeSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long");
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The bound name stays after the descriptor is closed: that is all the tests need.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("cannot make a socket at " + path.string());
}

BoundedRun runBounded(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      uint64_t addressSpace, std::chrono::milliseconds deadline) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const rlimit limit{addressSpace, addressSpace};

  // A file, unlike a pipe, does not block its writer while nobody reads, so the parent can leave
  // the error output until the child has ended.
  FILE* errors = ::tmpfile();
  if (errors == nullptr) throw std::runtime_error("tmpfile failed");
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null = ::open("/dev/null", O_RDWR);
    // The limit is set last, right before exec, which keeps it. A failed step here or a failed
    // exec reaches the caller as a normal exit with status 127.
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
        ::dup2(::fileno(errors), STDERR_FILENO) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }

  BoundedRun run;
  int status = 0;
  rusage usage{};
  for (;;) {
    // WNOHANG returns 0 while the child runs. Asking before looking at the clock means that a
    // child found to have ended is not counted as over the deadline.
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (std::chrono::steady_clock::now() - started > deadline) {
      run.overDeadline = true;
      ::kill(pid, SIGKILL);
      while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run.exited = WIFEXITED(status);
  // A program killed at the deadline gives exited false and status 9, the number of SIGKILL; a
  // normal exit with 3 gives true and 3.
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  run.maxResidentKiB = usage.ru_maxrss;

  // Child and parent share one file offset, which the child's writes have moved to the end, so
  // reading must start with a rewind.
  std::rewind(errors);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, errors)) > 0;) run.standardError.append(buffer, got);
  std::fclose(errors);
  return run;
}

}  // namespace orbisk::testing
