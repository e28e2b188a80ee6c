#pragma once

#include <string>
#include <utility>

#include "OrbiskCore/platform/file_operations.h"
#include "OrbiskCore/platform/folder.h"

namespace orbisk {

// Removes a temporary file in `folder` however the call ends, unless released first. After a
// successful move nothing is left under its name, and the removal finds nothing. The folder must
// outlive the guard.
class TemporaryFile {
 public:
  TemporaryFile(const Folder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~TemporaryFile() {
    if (!name_.empty()) FileOperations::removeQuietly(folder_, name_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Whatever now lies under the name must stay.
  void release() { name_.clear(); }
  // Removes it now rather than at the end of the call.
  void removeNow() {
    FileOperations::removeQuietly(folder_, name_);
    name_.clear();
  }

 private:
  const Folder& folder_;
  std::string name_;
};

}  // namespace orbisk
