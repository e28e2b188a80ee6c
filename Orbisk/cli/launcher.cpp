#include "Orbisk/cli/launcher.h"

#include <string_view>
#include <vector>

#include "Orbisk/cli/graphical_start.h"
#include "Orbisk/cli/installation_check.h"
#include "Orbisk/cli/photo_modes.h"

namespace orbisk::Launcher {

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (!args.empty()) {
    const std::string_view mode = args[0];
    if (mode == "--check-installation") return checkInstallation(InstallationCheck::now);
    if (mode == "--check-after-move") return checkInstallation(InstallationCheck::afterMove);
    // "--assess" with no path, or more than one, is not a mode: the application starts instead.
    if (mode == "--assess" && args.size() == 2) return runAssessMode(std::string(args[1]));
    if (mode == "--verify-photo") return runVerifyPhotoMode(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return startGraphicalApplication(argc, argv);
}

}  // namespace orbisk::Launcher
