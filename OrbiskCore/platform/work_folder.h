#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orbisk {

// The user's temporary folder: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temporaryFolder();

// Raises the failure of a write into the temporary folder: PhotoProcessingError::noTemporarySpace
// when `error` says the file system (or the user's quota on it) is full, otherwise
// std::filesystem::filesystem_error with `what`, `path` and `error`.
[[noreturn]] void failTemporaryWrite(const char* what, const std::filesystem::path& path, int error);

// Whether the file system of `folder` has less than `bytes` free for the user, or no free inode:
// a tool that failed to write its result there failed for want of space.
bool temporarySpaceBelow(const std::filesystem::path& folder, uint64_t bytes);

// A private folder for one operation, directly inside the temporary folder, named by a prefix
// followed by a new random UUID ("Orbisk-4F0C…"). The folder is made fresh with mode 0700 and
// removed, with everything in it, when the object is destroyed, whatever path the operation took.
// Neither copyable nor movable: exactly one owner removes it. Every instance has its own folder,
// so any number may exist at once on any threads.
class WorkFolder {
 public:
  // Creates missing parents of the temporary folder, then the work folder itself. Throws
  // std::filesystem::filesystem_error naming the path when a folder cannot be made, including
  // when the work folder exists already (it is never shared with someone else's folder), and
  // PhotoProcessingError::noTemporarySpace when the file system is full.
  explicit WorkFolder(std::string_view prefix);
  // Removes the folder and its contents; failures are ignored.
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace orbisk
