#include "OrbiskCore/platform/file_operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "OrbiskCore/platform/file_reader.h"

namespace orbisk::FileOperations {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkBytes = size_t{1} << 20;
// flistxattr/fgetxattr report ERANGE when the list or value grew between asking for its size and
// reading it; a few retries settle any real race.
constexpr int kAttributeRetries = 8;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const std::string& what, const fs::path& from, const fs::path& to, int error) {
  throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

fs::path folderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  // Closes now and returns the errno of a failed close (0 on success): a delayed write error
  // can surface only here.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return (fd >= 0 && ::close(fd) != 0) ? errno : 0;
  }

 private:
  int fd_;
};

UniqueFd openForReading(const fs::path& path, struct stat& status) {
  // O_NONBLOCK keeps a FIFO put in a photo's place from blocking the worker; it changes nothing
  // for regular files. O_NOATIME keeps Orbisk's own reads (up to three of the original, one of
  // the backup) from changing the access time that the backup is meant to preserve; only the
  // file's owner (or a privileged process) may ask for it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), kFlags | O_NOATIME));
  if (fd.get() < 0 && errno == EPERM) fd = UniqueFd(::open(path.c_str(), kFlags));
  if (fd.get() < 0) fail("cannot open file", path, errno);
  if (::fstat(fd.get(), &status) != 0) fail("cannot read file attributes", path, errno);
  if (!S_ISREG(status.st_mode)) fail("not a regular file", path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  return fd;
}

// Reads up to `size` bytes, retrying interrupted and short reads; returns fewer only at the end.
size_t readSome(int fd, uint8_t* data, size_t size, const fs::path& path) {
  size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(fd, data + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", path, errno);
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

void writeAll(int fd, std::span<const uint8_t> bytes, const fs::path& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", path, errno);
    }
    if (put == 0) fail("cannot write file", path, EIO);
    written += static_cast<size_t>(put);
  }
}

UniqueFd createExclusive(const fs::path& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) fail("cannot create file", path, errno);
  return fd;
}

void syncAndClose(UniqueFd& fd, const fs::path& path) {
  if (::fsync(fd.get()) != 0) fail("cannot sync file", path, errno);
  if (const int error = fd.close(); error != 0) fail("cannot close file", path, error);
}

// Names of the extended attributes of `fd`, NUL-separated; empty when the file system has none.
std::vector<char> attributeNames(int fd, const fs::path& path) {
  for (int attempt = 0; attempt < kAttributeRetries; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      fail("cannot list extended attributes", path, errno);
    }
    if (size == 0) return {};
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return names;
    }
    if (errno != ERANGE) fail("cannot list extended attributes", path, errno);
  }
  fail("cannot list extended attributes", path, ERANGE);
}

// The value of one attribute; false when it vanished meanwhile.
bool attributeValue(int fd, const char* name, std::vector<uint8_t>& value, const fs::path& path) {
  for (int attempt = 0; attempt < kAttributeRetries; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return false;
      fail(std::string("cannot read extended attribute ") + name, path, errno);
    }
    value.resize(static_cast<size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno == ENODATA) return false;
    if (errno != ERANGE) fail(std::string("cannot read extended attribute ") + name, path, errno);
  }
  fail(std::string("cannot read extended attribute ") + name, path, ERANGE);
}

void copyExtendedAttributes(int from, const fs::path& fromPath, int to, const fs::path& toPath) {
  const std::vector<char> names = attributeNames(from, fromPath);
  std::vector<uint8_t> value;
  for (size_t start = 0; start < names.size();) {
    const char* name = names.data() + start;
    const size_t length = strnlen(name, names.size() - start);
    if (length == names.size() - start) break;  // an unterminated last name: not from the kernel
    start += length + 1;
    if (length == 0) continue;
    if (!attributeValue(from, name, value, fromPath)) continue;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    // The user's own attributes (tags, comments, origin) must travel with the photo. The other
    // namespaces are the system's: a security label or capability the process may not set, or
    // an ACL the file system does not keep, is not the photo's data.
    if (std::string_view(name, length).starts_with("user.")) {
      fail(std::string("cannot copy extended attribute ") + name, toPath, errno);
    }
  }
}

// Gives `to` the owner (where permitted), extended attributes and mode of `from`.
void copyOwnershipAndMode(int from, const struct stat& status, const fs::path& fromPath, int to,
                          const fs::path& toPath) {
  // Only a privileged process may give a file away; an ordinary user can still keep the group
  // when they belong to it. Either way the mode below protects the file.
  if (::fchown(to, status.st_uid, status.st_gid) != 0) (void)::fchown(to, static_cast<uid_t>(-1), status.st_gid);
  copyExtendedAttributes(from, fromPath, to, toPath);
  // After the owner: changing the owner clears set-id bits.
  if (::fchmod(to, status.st_mode & 07777) != 0) fail("cannot set file mode", toPath, errno);
}

struct MoveFailure {
  int error = 0;
  const char* operation = nullptr;
};

MoveFailure tryMoveNoReplace(const fs::path& from, const fs::path& to, RenameNoReplace renameNoReplace) {
  const int error = renameNoReplace(from.c_str(), to.c_str());
  if (error == 0) return {};
  if (!renameNoReplaceUnsupported(error)) return {error, "cannot move file"};
  // link() refuses an existing name just as RENAME_NOREPLACE does.
  if (::link(from.c_str(), to.c_str()) != 0) return {errno, "cannot link file"};
  (void)::unlink(from.c_str());
  return {};
}

}  // namespace

std::vector<uint8_t> readFile(const fs::path& path) { return FileReader::readWholeFile(path); }

bool contentEquals(const fs::path& path, std::span<const uint8_t> bytes) {
  struct stat status {};
  UniqueFd fd = openForReading(path, status);
  std::vector<uint8_t> chunk(kChunkBytes);
  size_t offset = 0;
  for (;;) {
    const size_t got = readSome(fd.get(), chunk.data(), chunk.size(), path);
    if (got > bytes.size() - offset) return false;
    if (!std::equal(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got), bytes.begin() + static_cast<ptrdiff_t>(offset))) {
      return false;
    }
    offset += got;
    if (got < chunk.size()) return offset == bytes.size();
  }
}

void writeNewFile(const fs::path& path, std::span<const uint8_t> bytes, const fs::path* timesFrom) {
  UniqueFd fd = createExclusive(path, 0666);
  try {
    writeAll(fd.get(), bytes, path);
    if (timesFrom) {
      struct stat status {};
      if (::stat(timesFrom->c_str(), &status) == 0) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        (void)::futimens(fd.get(), times);
      }
    }
    syncAndClose(fd, path);
  } catch (...) {
    removeQuietly(path);
    throw;
  }
}

void writeReplacementFile(const fs::path& temporary, std::span<const uint8_t> bytes, const fs::path& original) {
  struct stat status {};
  UniqueFd source = openForReading(original, status);
  UniqueFd fd = createExclusive(temporary, 0600);
  try {
    writeAll(fd.get(), bytes, temporary);
    copyOwnershipAndMode(source.get(), status, original, fd.get(), temporary);
    syncAndClose(fd, temporary);
  } catch (...) {
    removeQuietly(temporary);
    throw;
  }
}

void copyFileWithAttributes(const fs::path& from, const fs::path& to) {
  struct stat status {};
  UniqueFd source = openForReading(from, status);
  UniqueFd fd = createExclusive(to, 0600);
  try {
    std::vector<uint8_t> chunk(kChunkBytes);
    for (;;) {
      const size_t got = readSome(source.get(), chunk.data(), chunk.size(), from);
      writeAll(fd.get(), std::span(chunk.data(), got), to);
      if (got < chunk.size()) break;
    }
    copyOwnershipAndMode(source.get(), status, from, fd.get(), to);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(fd.get(), times) != 0) fail("cannot set file times", to, errno);
    syncAndClose(fd, to);
    syncFolder(folderOf(to));
  } catch (...) {
    removeQuietly(to);
    throw;
  }
}

int systemRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool renameNoReplaceUnsupported(int error) {
  // EINVAL: the file system does not know the flag (NFS, CIFS, FUSE without support);
  // ENOSYS: a kernel without renameat2; EOPNOTSUPP/ENOTSUP: refused outright.
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

void moveNoReplace(const fs::path& from, const fs::path& to, RenameNoReplace renameNoReplace) {
  const MoveFailure failure = tryMoveNoReplace(from, to, renameNoReplace);
  if (failure.error != 0) fail(failure.operation, from, to, failure.error);
}

fs::path numberedName(const fs::path& destination, int n) {
  if (n <= 1) return destination;
  const fs::path name = destination.filename();
  std::string extension = name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return destination.parent_path() / (name.stem().string() + " (" + std::to_string(n) + ")." + extension);
}

fs::path moveToFreeName(const fs::path& from, const fs::path& destination, int maxNames,
                        RenameNoReplace renameNoReplace) {
  for (int n = 1; n <= maxNames; ++n) {
    fs::path name = numberedName(destination, n);
    const MoveFailure failure = tryMoveNoReplace(from, name, renameNoReplace);
    if (failure.error == 0) {
      try {
        syncFolder(folderOf(name));
      } catch (const fs::filesystem_error&) {
        // The file has its name; a folder that cannot be synced does not undo that.
      }
      return name;
    }
    struct stat status {};
    const bool taken = failure.error == EEXIST || ::lstat(name.c_str(), &status) == 0;
    if (!taken) fail(failure.operation, from, name, failure.error);
  }
  fail("no free name for file", destination, EEXIST);
}

void replaceFile(const fs::path& temporary, const fs::path& original) {
  const fs::path folder = folderOf(original);
  syncFolder(folder);
  if (::rename(temporary.c_str(), original.c_str()) != 0) fail("cannot replace file", temporary, original, errno);
  try {
    syncFolder(folder);
  } catch (const fs::filesystem_error&) {
    // The swap has happened; reporting it as failed would be the larger lie.
  }
}

void syncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open folder", folder, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) fail("cannot sync folder", folder, errno);
}

void removeQuietly(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

}  // namespace orbisk::FileOperations
