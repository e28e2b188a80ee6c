/*
 * Opens a path, checks on the open descriptor that it is a regular file, and reads its bytes into
 * memory. The three readers that take only a path share one route: open yields a descriptor and a
 * size, the size decides how many bytes to ask for, and readFirst fetches them through the
 * readUpTo loop. The size is taken once, at opening, and both the buffer and the `whole` answer
 * rest on it.
 */
#include "OrbiskCore/platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::FileReader {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::vector<uint8_t> readFirst(OpenFile& file, const fs::path& path, uint64_t count) {
  // Where size_t is narrower than 64 bits, the cast below would cut the count and pass off part of
  // a file as all of it.
  if (count > std::numeric_limits<size_t>::max()) throw PhotoProcessingError::outOfMemory();
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  // A file that shrank since fstat fills only part of the buffer, and the resize drops the
  // zero-filled rest.
  bytes.resize(readUpTo(file, bytes.data(), bytes.size(), path));
  return bytes;
}

}  // namespace

OpenFile open(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer (and changes
  // nothing for a regular file). O_NOATIME is refused (EPERM) to anyone but the file's owner:
  // then the file is opened without it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  FileDescriptor descriptor(::open(path.c_str(), kFlags | O_NOATIME));
  if (!descriptor.valid() && errno == EPERM) descriptor = FileDescriptor(::open(path.c_str(), kFlags));
  if (!descriptor.valid()) {
    // A UNIX socket cannot be opened at all; it is not a photo either.
    if (errno == ENXIO || errno == EISDIR) throw PhotoProcessingError::notRegularFile();
    fail("cannot read file", path, errno);
  }
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) fail("cannot read file", path, errno);
  if (!S_ISREG(status.st_mode)) throw PhotoProcessingError::notRegularFile();
  // A file that reports size 0, as those under /proc do, therefore reads as empty.
  return {std::move(descriptor), status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0};
}

size_t readUpTo(const OpenFile& file, uint8_t* data, size_t size, const fs::path& path) {
  return readUpTo(file.descriptor.get(), data, size, path);
}

size_t readUpTo(int descriptor, uint8_t* data, size_t size, const fs::path& path) {
  size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(descriptor, data + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", path, errno);
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

std::vector<uint8_t> readWholeFile(const fs::path& path) {
  OpenFile file = open(path);
  return readFirst(file, path, file.size);
}

std::vector<uint8_t> readWholeFileUpTo(const fs::path& path, uint64_t maxBytes, size_t headBytes, bool& whole) {
  OpenFile file = open(path);
  // Equality counts as whole: with maxBytes 100 and headBytes 16, a 100-byte file is read
  // entirely, a 101-byte one gives 16 bytes.
  whole = file.size <= maxBytes;
  return readFirst(file, path, whole ? file.size : std::min<uint64_t>(file.size, headBytes));
}

std::vector<uint8_t> readHead(const fs::path& path, size_t maxBytes, bool& whole) {
  OpenFile file = open(path);
  whole = file.size <= maxBytes;
  return readFirst(file, path, std::min<uint64_t>(file.size, maxBytes));
}

}  // namespace orbisk::FileReader
