#include "OrbiskCore/pipeline/compression_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OrbiskCore/platform/executable_path.h"

namespace orbisk {

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // access() lets root through whenever any execute bit is set, and refuses a regular file with
  // none, so a tool without execute bits never counts. Effective ids: the ones exec will use.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<CompressionTools> CompressionTools::installed() {
  return resolve(candidateFolders(executablePath()));
}

CompressionTools CompressionTools::in(const std::filesystem::path& folder) {
  return CompressionTools{folder / kJpegtranName, folder / kEncoderName};
}

std::optional<CompressionTools> CompressionTools::resolve(const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    CompressionTools tools = in(folder);
    if (isExecutableFile(tools.jpegtran) && isExecutableFile(tools.encoder)) return tools;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> CompressionTools::candidateFolders(
    const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> folders;
  if (!executable || executable->empty()) return folders;
  const std::filesystem::path folder = executable->parent_path();
  if (folder.filename() == "MacOS") folders.push_back(folder.parent_path() / "Resources" / "Tools");
  if (auto resources = resourceFolder(*executable)) folders.push_back(*resources / "Tools");
  return folders;
}

}  // namespace orbisk
