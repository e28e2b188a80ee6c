#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace orbisk::testing {

// Makes a file or folder refuse changes for the guard's lifetime: nothing can be created, removed
// or renamed in a protected folder, and a protected file cannot be written, removed or renamed
// over. Tests run as root, so mode bits alone stop nothing; the guard uses the first way that
// works here:
//   1. the immutable attribute (FS_IMMUTABLE_FL; needs CAP_LINUX_IMMUTABLE and a file system
//      that keeps it),
//   2. a read-only bind mount of the item over itself (needs CAP_SYS_ADMIN; a protected folder's
//      whole subtree becomes read-only),
//   3. for an unprivileged user and a folder, clearing the write permission bits.
// The destructor undoes it, also when the test failed, so that the temporary folder can be removed.
class WriteProtection {
 public:
  // The guard, or null with `whyNot` saying why no way works here (for GTEST_SKIP).
  static std::unique_ptr<WriteProtection> protect(const std::filesystem::path& path, std::string& whyNot);
  ~WriteProtection();
  WriteProtection(const WriteProtection&) = delete;
  WriteProtection& operator=(const WriteProtection&) = delete;

 private:
  enum class Method { immutable, readOnlyMount, permissions };
  WriteProtection(std::filesystem::path path, Method method, unsigned mode)
      : path_(std::move(path)), method_(method), mode_(mode) {}

  std::filesystem::path path_;
  Method method_;
  unsigned mode_;  // the permissions to restore (Method::permissions)
};

// Gives a file or folder the append-only attribute (FS_APPEND_FL, chattr +a) for the guard's
// lifetime: a folder then takes new entries but lets none be renamed or removed, a file takes
// only appended bytes and cannot be renamed over. Needs CAP_LINUX_IMMUTABLE and a file system
// that keeps the attribute (ext4, XFS, Btrfs...).
class AppendOnly {
 public:
  // The guard, or null with `whyNot` saying why the attribute cannot be set (for GTEST_SKIP).
  static std::unique_ptr<AppendOnly> make(const std::filesystem::path& path, std::string& whyNot);
  ~AppendOnly();
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;

 private:
  explicit AppendOnly(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

// True when the file system under `folder` keeps user.* extended attributes; otherwise `whyNot`.
bool supportsUserExtendedAttributes(const std::filesystem::path& folder, std::string& whyNot);

}  // namespace orbisk::testing
