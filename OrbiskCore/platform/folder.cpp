#include "OrbiskCore/platform/folder.h"

#include <fcntl.h>
#include <limits.h>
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

bool Folder::tryLockShared() const {
  const int error = tryLock(fd_.get(), LOCK_SH);
  return error != EWOULDBLOCK;
}

bool Folder::tryLockExclusive() const { return tryLock(fd_.get(), LOCK_EX) == 0; }

}  // namespace orbisk
