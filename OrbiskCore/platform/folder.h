#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk {

// An open folder. Operations made relative to it (the FileOperations overloads that take a Folder)
// reach this very folder even when the path that led to it is renamed or replaced meanwhile, and
// Orbisk's own subfolders are entered without ever following a link planted at their names.
//
// Move-only. Distinct objects (even for one folder) may be used on different threads at once.
class Folder {
 public:
  // Opens the folder at `path`, following links: the user's own folders (where a photo lies, the
  // export folder they chose) may be reached through links. Throws
  // std::filesystem::filesystem_error naming the path.
  static Folder open(const std::filesystem::path& path);

  // Creates the subfolder `name` (a single component) unless something of that name exists, then
  // opens it without following a link at that name. Throws std::filesystem::filesystem_error
  // naming the subfolder: std::errc::too_many_symbolic_link_levels (ELOOP) when `name` is a
  // symbolic link (the link is left as it is), std::errc::not_a_directory for another kind of file.
  Folder subfolder(const std::string& name) const;
  // The subfolder `name` when it exists as a folder (not a link); nothing otherwise, and nothing is made.
  std::optional<Folder> existingSubfolder(const std::string& name) const;

  int fd() const { return fd_.get(); }
  // The path it was reached by, for messages and results.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // The longest file name the folder's file system takes, in bytes.
  size_t nameLimit() const;

  // Whether the folder, or the file `name` in it (not followed if it is a link), carries the
  // append-only attribute (FS_APPEND_FL, chattr +a): nothing in such a folder can be renamed or
  // removed, and such a file cannot be replaced, not even by root. False where the file system
  // keeps no such attributes or they cannot be read.
  bool appendOnly() const;
  bool appendOnly(const std::string& name) const;

  // Advisory locks on the folder, released when the object is destroyed. A run holds the shared
  // lock while temporaries of its own lie in the folder; a sweep for temporaries of killed runs
  // takes the exclusive one, so it never meets a live run's. Both try once without waiting; both
  // count a file system that cannot lock folders as success for the shared lock and failure for
  // the exclusive one (a sweep there never removes anything).
  bool tryLockShared() const;
  bool tryLockExclusive() const;

 private:
  Folder(FileDescriptor fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  FileDescriptor fd_;
  std::filesystem::path path_;
};

}  // namespace orbisk
