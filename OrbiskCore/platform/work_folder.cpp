#include "OrbiskCore/platform/work_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "OrbiskCore/model/uuid.h"

namespace orbisk {

std::filesystem::path temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && *folder != '\0') return std::filesystem::path(folder);
  return std::filesystem::path("/tmp");
}

WorkFolder::WorkFolder(std::string_view prefix) {
  const std::filesystem::path parent = temporaryFolder();
  std::filesystem::create_directories(parent);
  path_ = parent / (std::string(prefix) + Uuid::random().string());
  // Plain mkdir, not create_directories: an existing folder of that name must be an error,
  // never a folder we would then fill and remove.
  if (::mkdir(path_.c_str(), 0700) != 0) {
    const std::error_code error(errno, std::generic_category());
    std::filesystem::path failed = std::move(path_);
    path_.clear();
    throw std::filesystem::filesystem_error("cannot create work folder", failed, error);
  }
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orbisk
