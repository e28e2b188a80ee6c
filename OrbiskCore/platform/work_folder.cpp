#include "OrbiskCore/platform/work_folder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/uuid.h"

namespace orbisk {

std::filesystem::path temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && *folder != '\0') return std::filesystem::path(folder);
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

WorkFolder::WorkFolder(std::string_view prefix) {
  const std::filesystem::path parent = temporaryFolder();
  std::filesystem::create_directories(parent);
  path_ = parent / (std::string(prefix) + Uuid::random().string());
  // Plain mkdir, not create_directories: an existing folder of that name must be an error,
  // never a folder we would then fill and remove.
  if (::mkdir(path_.c_str(), 0700) != 0) {
    const int error = errno;
    std::filesystem::path failed = std::move(path_);
    path_.clear();
    failTemporaryWrite("cannot create work folder", failed, error);
  }
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orbisk
