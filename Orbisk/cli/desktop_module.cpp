#include "Orbisk/cli/desktop_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "OrbiskCore/platform/executable_path.h"

namespace orbisk::Launcher {

int runDesktopModule(int argc, char** argv) {
  // Only the program's own resource folder is searched, by an absolute path: no library search
  // path or working folder can put another module in its place.
  const std::optional<std::filesystem::path> executable = executablePath();
  const std::optional<std::filesystem::path> folder = executable ? resourceFolder(*executable) : std::nullopt;
  if (!folder) {
    std::fputs("orbisk: cannot start the desktop application: its folder lib/orbisk is missing beside the "
               "program's folder\n",
               stderr);
    return 1;
  }
  const std::filesystem::path module = *folder / kDesktopModuleName;
  // Every symbol is bound now, so a broken installation fails here with the library's reason
  // rather than in the middle of the run.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "orbisk: cannot start the desktop application: %s\n", ::dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<DesktopEntry>(::dlsym(handle, kDesktopEntryName));
  if (entry == nullptr) {
    std::fprintf(stderr, "orbisk: cannot start the desktop application: %s has no %s\n", module.c_str(),
                 kDesktopEntryName);
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace orbisk::Launcher
