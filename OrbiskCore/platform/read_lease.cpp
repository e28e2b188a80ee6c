#include "OrbiskCore/platform/read_lease.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace orbisk {
namespace {

// The signal a breaking lease sends would end the process with its default action; the lease's
// holder learns of the break by asking (F_GETLEASE) instead.
void ignoreLeaseBreakSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGIO, &ignore, nullptr);
  });
}

// Whether EAGAIN from F_SETLEASE on this file means what the kernel's own lease code means by it:
// a process has the file open for writing. Local file systems leave leases to that code. Network
// file systems decide for themselves and refuse with the same error whenever their server has
// granted no delegation or oplock (NFSv4, SMB), however the file is used; elsewhere the error
// is taken as "no lease here" and the caller goes on as without leases.
bool refusalMeansWriters(int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

ReadLease ReadLease::take(const Folder& folder, const std::string& name) {
  ignoreLeaseBreakSignal();
  // O_NONBLOCK: a write lease held by another process refuses the open at once (EWOULDBLOCK)
  // instead of waiting for that process to give it up.
  FileDescriptor fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == EWOULDBLOCK) return ReadLease(FileDescriptor(), State::openForWriting);
    throw std::filesystem::filesystem_error("cannot open file", folder / name, std::error_code(errno, std::generic_category()));
  }
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) return ReadLease(std::move(fd), State::held);
  if (errno == EAGAIN && refusalMeansWriters(fd.get())) return ReadLease(FileDescriptor(), State::openForWriting);
  return ReadLease(FileDescriptor(), State::unavailable);
}

bool ReadLease::broken() const {
  if (!held()) return false;
  // A lease being broken reports the type it is being broken to (F_UNLCK for a writer).
  return ::fcntl(fd_.get(), F_GETLEASE) != F_RDLCK;
}

bool ReadLease::isFileAt(const Folder& folder, const std::string& name) const {
  if (!fd_.valid()) return false;
  struct stat leased {};
  struct stat named {};
  return ::fstat(fd_.get(), &leased) == 0 && ::fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         leased.st_dev == named.st_dev && leased.st_ino == named.st_ino;
}

}  // namespace orbisk
