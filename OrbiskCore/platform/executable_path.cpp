#include "OrbiskCore/platform/executable_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace orbisk {

std::optional<std::filesystem::path> executablePath() {
  // readlink does not say whether it truncated, so grow the buffer until the answer fits.
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 1) return std::nullopt;
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= (size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> resourceFolder(const std::filesystem::path& executable) {
  // The parent of the executable's folder rather than "<folder>/..": /proc/self/exe has its
  // links resolved already, and the tools' paths stay free of "..".
  const std::filesystem::path folder = executable.parent_path().parent_path() / "lib" / "orbisk";
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return folder;
}

}  // namespace orbisk
