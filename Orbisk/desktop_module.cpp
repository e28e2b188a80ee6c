// The desktop module's entry: what the launcher calls after loading it for a graphical start.
#include "Orbisk/app/orbisk_application.h"
#include "Orbisk/cli/desktop_module.h"

extern "C" __attribute__((visibility("default"))) int orbisk_run_desktop(int argc, char** argv) {
  return orbisk::app::runApplication(argc, argv);
}

// The launcher calls the entry through this type.
[[maybe_unused]] constexpr orbisk::Launcher::DesktopEntry kEntryHasTheLaunchersType = &orbisk_run_desktop;
