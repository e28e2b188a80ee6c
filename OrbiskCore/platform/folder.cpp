#include "OrbiskCore/platform/folder.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orbisk {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// 0: locked; otherwise the errno of the attempt.
int tryLock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool hasAppendOnlyFlag(int fd) {
  int flags = 0;  // the kernel reads and writes an int, whatever the ioctl's declared type says
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

}  // namespace

Folder Folder::open(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail("cannot open folder", path, errno);
  return Folder(std::move(fd), path);
}

Folder Folder::subfolder(const std::string& name) const {
  const std::filesystem::path path = path_ / name;
  // 0777 less the umask, as any folder the user's programs make.
  if (::mkdirat(fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot create folder", path, errno);
  FileDescriptor fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int error = errno;
    struct stat status {};
    if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
      error = ELOOP;
    }
    fail(error == ELOOP ? "folder is a link" : "cannot open folder", path, error);
  }
  return Folder(std::move(fd), path);
}

std::optional<Folder> Folder::existingSubfolder(const std::string& name) const {
  FileDescriptor fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return Folder(std::move(fd), path_ / name);
}

size_t Folder::nameLimit() const {
  const long limit = ::fpathconf(fd_.get(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : static_cast<size_t>(NAME_MAX);
}

bool Folder::appendOnly() const { return hasAppendOnlyFlag(fd_.get()); }

bool Folder::appendOnly(const std::string& name) const {
  // Only a regular file is opened and asked: opening a device may act on it, and the request
  // would go to its driver. A link is not the file (O_NOFOLLOW); O_NONBLOCK keeps a FIFO put in
  // the file's place meanwhile from blocking.
  struct stat status {};
  if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return false;
  const FileDescriptor fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.valid() && hasAppendOnlyFlag(fd.get());
}

bool Folder::tryLockShared() const {
  const int error = tryLock(fd_.get(), LOCK_SH);
  return error != EWOULDBLOCK;
}

bool Folder::tryLockExclusive() const { return tryLock(fd_.get(), LOCK_EX) == 0; }

}  // namespace orbisk
