/*
 * Puts files and folders into states where the kernel refuses changes, and reports whether user
 * attributes work. Each guard is created by a static function that applies the restriction first
 * and builds the object only on success, so a destructor never undoes something that was not
 * applied. Failures come back as null or false with a reason in `whyNot`, which stays untouched on
 * success.
 */
#include "support/write_protection.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbisk::testing {
namespace {

// Sets or clears one inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL); returns 0 or the errno of the failure.
int setInodeFlag(const std::filesystem::path& path, int flag, bool on) {
  // Read access is enough for the flag ioctls, and O_NONBLOCK keeps the open from hanging on a
  // FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    // Starts from the flags just read, so the item's other attributes survive both setting and
    // clearing.
    flags = on ? (flags | flag) : (flags & ~flag);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

int setImmutable(const std::filesystem::path& path, bool immutable) {
  return setInodeFlag(path, FS_IMMUTABLE_FL, immutable);
}

}  // namespace

std::unique_ptr<WriteProtection> WriteProtection::protect(const std::filesystem::path& path, std::string& whyNot) {
  const int immutableError = setImmutable(path, true);
  // The constructor is private, so std::make_unique could not call it.
  if (immutableError == 0) return std::unique_ptr<WriteProtection>(new WriteProtection(path, Method::immutable, 0));

  int mountError = 0;
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    // The read-only state takes a second call, because Linux ignores MS_RDONLY when a bind mount
    // is first made.
    mountError = errno;
  } else if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    // Saved before umount2, which may overwrite errno. The unmount then removes the writable bind
    // mount left by the first step.
    mountError = errno;
    ::umount2(path.c_str(), MNT_DETACH);
  } else {
    return std::unique_ptr<WriteProtection>(new WriteProtection(path, Method::readOnlyMount, 0));
  }

  // Permission bits stop an unprivileged user from changing a folder's entries, but a file
  // without write permission can still be renamed over.
  struct stat status {};
  if (::geteuid() != 0 && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    // The mask drops the three write bits and the file type: 0755 becomes 0555, while the guard
    // keeps 0755 for the destructor.
    if (::chmod(path.c_str(), status.st_mode & 07555) == 0) {
      return std::unique_ptr<WriteProtection>(new WriteProtection(path, Method::permissions, status.st_mode & 07777));
    }
  }
  whyNot = "cannot make " + path.string() + " refuse writes: the immutable attribute failed (" +
           std::strerror(immutableError) + ") and a read-only bind mount failed (" + std::strerror(mountError) +
           ")" +
           (::geteuid() == 0 ? "; root ignores permission bits" : "; permission bits cannot protect a file");
  return nullptr;
}

WriteProtection::~WriteProtection() {
  // Undoes just the one method that took effect. MNT_DETACH lets the unmount succeed even while
  // something below is still open.
  switch (method_) {
    case Method::immutable:
      setImmutable(path_, false);
      break;
    case Method::readOnlyMount:
      ::umount2(path_.c_str(), MNT_DETACH);
      break;
    case Method::permissions:
      ::chmod(path_.c_str(), mode_);
      break;
  }
}

std::unique_ptr<AppendOnly> AppendOnly::make(const std::filesystem::path& path, std::string& whyNot) {
  // Uses the same flag helper as the immutable attribute, but has no fallback when the file system
  // or the privileges refuse.
  const int error = setInodeFlag(path, FS_APPEND_FL, true);
  if (error == 0) return std::unique_ptr<AppendOnly>(new AppendOnly(path));
  whyNot = "cannot make " + path.string() + " append-only: " + std::strerror(error);
  return nullptr;
}

AppendOnly::~AppendOnly() { setInodeFlag(path_, FS_APPEND_FL, false); }

bool supportsUserExtendedAttributes(const std::filesystem::path& folder, std::string& whyNot) {
  const std::filesystem::path probe = folder / ".xattr-probe";
  // O_EXCL makes an existing file of this name an error, so the unlink below removes only a file
  // created here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    whyNot = "cannot create " + probe.string() + ": " + std::strerror(errno);
    return false;
  }
  // Setting a real attribute tests the file system that holds `folder`, which may differ from that
  // of other folders.
  const bool supported = ::fsetxattr(fd, "user.orbisk.probe", "1", 1, 0) == 0;
  if (!supported) whyNot = "the file system under " + folder.string() + " refuses user.* extended attributes: " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return supported;
}

}  // namespace orbisk::testing
