#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orbisk::testing {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// Writes `text` into `path`, making its folder first when it is missing.
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace orbisk::testing
