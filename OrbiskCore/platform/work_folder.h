#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk {

// The user's temporary folder: $TMPDIR when it names an existing folder, else /tmp (as the C
// library chooses for its own temporary files). Nothing is ever created for it.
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
//
// While the object lives it holds an exclusive flock on its folder, which marks the folder as in
// use: removeAbandonedWorkFolders (below) removes only folders whose lock nobody holds, that is
// folders of processes that were killed before they could remove them.
class WorkFolder {
 public:
  // Creates the work folder inside the temporary folder (never the temporary folder itself). Throws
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
  FileDescriptor lock_;  // the open folder, flocked; closed (unlocking it) after the removal
};

// Removes the work folders (names beginning with one of `prefixes` and ending in a UUID) that
// runs of this user left in `temporaryFolder` when they were killed, with everything in them.
// A folder whose lock is held (its run is alive, in this process or another) is kept, as is
// anything that is not a folder, belongs to someone else or is reached through a link. Failures
// are ignored: this is clean-up, never a reason to stop.
void removeAbandonedWorkFolders(const std::filesystem::path& temporaryFolder,
                                std::initializer_list<std::string_view> prefixes);

}  // namespace orbisk
