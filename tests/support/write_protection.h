#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// True when the file system under `folder` keeps user.* extended attributes; otherwise `whyNot`.
bool supportsUserExtendedAttributes(const std::filesystem::path& folder, std::string& whyNot);

}  // namespace orbisk::testing
