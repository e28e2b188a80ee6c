#include "OrbiskCore/platform/work_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/uuid.h"

namespace orbisk {

std::filesystem::path temporaryFolder() {
  // Only an existing folder: a TMPDIR left pointing at nothing must not make Orbisk create one
  // (with all its parents) wherever it points.
  const char* folder = std::getenv("TMPDIR");
  struct stat status {};
  if (folder != nullptr && *folder != '\0' && ::stat(folder, &status) == 0 && S_ISDIR(status.st_mode)) {
    return std::filesystem::path(folder);
  }
  return std::filesystem::path("/tmp");
}

void failTemporaryWrite(const char* what, const std::filesystem::path& path, int error) {
  if (error == ENOSPC || error == EDQUOT) throw PhotoProcessingError::noTemporarySpace();
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool temporarySpaceBelow(const std::filesystem::path& folder, uint64_t bytes) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return false;
  const uint64_t free = uint64_t{status.f_bavail} * status.f_frsize;
  return free < bytes || (status.f_files > 0 && status.f_favail == 0);
}

namespace {

// Tries to take the exclusive lock on an open folder without waiting; true when it is ours.
// A file system that cannot lock (some network file systems) counts as "in use": such folders
// are never removed by a sweep.
bool lockedWithoutWaiting(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

WorkFolder::WorkFolder(std::string_view prefix) {
  const std::filesystem::path parent = temporaryFolder();
  // A sweep by another run may take the lock of a new folder in the moment between mkdir and
  // our flock, and remove it; the folder we then hold is gone (no links left) and a new one is made.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path path = parent / (std::string(prefix) + Uuid::random().string());
    // Plain mkdir, not create_directories: an existing folder of that name must be an error,
    // never a folder we would then fill and remove.
    if (::mkdir(path.c_str(), 0700) != 0) failTemporaryWrite("cannot create work folder", path, errno);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) continue;
      const std::error_code error(errno, std::generic_category());
      (void)::rmdir(path.c_str());
      throw std::filesystem::filesystem_error("cannot open work folder", path, error);
    }
    // Waits only while a sweep holds it. Where the file system cannot lock, the folder is used
    // unlocked: a sweep there cannot lock it either, and so never removes it.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && status.st_nlink == 0) continue;
    path_ = std::move(path);
    lock_ = std::move(fd);
    return;
  }
  throw std::filesystem::filesystem_error("cannot create work folder", parent,
                                          std::make_error_code(std::errc::device_or_resource_busy));
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  // Unlocked only now: a sweep must never find the folder of a live run unlocked.
  lock_.reset();
}

void removeAbandonedWorkFolders(const std::filesystem::path& temporaryFolder,
                                std::initializer_list<std::string_view> prefixes) {
  std::error_code error;
  std::filesystem::directory_iterator entries(temporaryFolder, error);
  if (error) return;
  const uid_t self = ::geteuid();
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    bool ours = false;
    for (std::string_view prefix : prefixes) {
      ours = ours || (name.starts_with(prefix) && Uuid::isText(std::string_view(name).substr(prefix.size())));
    }
    if (!ours) continue;
    FileDescriptor fd(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || status.st_uid != self) continue;
    if (!lockedWithoutWaiting(fd.get())) continue;
    // Nobody holds it: its run is gone. Removed while we hold the lock, so that a run that is
    // just creating a folder of that name waits and then sees it gone.
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace orbisk
