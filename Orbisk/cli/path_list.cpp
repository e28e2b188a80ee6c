/*
 * Reads a list in blocks from a file or standard input and cuts it into paths at the separator,
 * byte by byte. The entry being built lives outside the read loop, so a name split between two
 * blocks is joined again.
 */
#include "Orbisk/cli/path_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk::Launcher {
namespace {

std::runtime_error listError(const std::string& source, const std::string& reason) {
  const std::string name = source == "-" ? "standard input" : source;
  return std::runtime_error("Cannot read the list of paths " + name + ": " + reason + ".");
}

}  // namespace

std::vector<std::filesystem::path> readPathList(const std::string& source, PathSeparator separator) {
  FileDescriptor owned;
  int descriptor = STDIN_FILENO;
  if (source != "-") {
    // A FIFO is welcome here: a shell's process substitution hands the list over as one.
    owned = FileDescriptor(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned.valid()) throw listError(source, std::strerror(errno));
    descriptor = owned.get();
  }

  const char end = separator == PathSeparator::nul ? '\0' : '\n';
  std::vector<std::filesystem::path> paths;
  std::string entry;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      // A signal came before any byte was read, so nothing is lost by reading again.
      if (errno == EINTR) continue;
      throw listError(source, std::strerror(errno));
    }
    if (count == 0) break;
    for (ssize_t i = 0; i < count; ++i) {
      const char c = buffer[i];
      if (c == end) {
        if (!entry.empty()) paths.emplace_back(std::move(entry));
        // A moved-from string has an unspecified value, so it is emptied before the next entry.
        entry.clear();
        continue;
      }
      // Reached only in a newline-separated list, since with nul the test above takes the byte.
      if (c == '\0') throw listError(source, "it holds a NUL byte (use -0 for a list of NUL-separated names)");
      // No path the system can open is this long; stop before a runaway input fills the memory.
      if (entry.size() >= PATH_MAX) throw listError(source, "an entry is longer than " + std::to_string(PATH_MAX) + " bytes");
      entry.push_back(c);
    }
  }
  // The last entry may lack its separator: "a\nb" gives two paths, as "a\nb\n" does.
  if (!entry.empty()) paths.emplace_back(std::move(entry));
  return paths;
}

}  // namespace orbisk::Launcher
