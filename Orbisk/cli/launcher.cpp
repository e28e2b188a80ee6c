/*
 * Turns the process arguments into one mode and hands over to the function that carries it out,
 * whose result becomes the exit status. The mode is picked first and without side effects, so main
 * can rely on what the choice guarantees about the arguments. A first argument that matches no
 * mode leads to the graphical start, which gets the untouched argc and argv.
 */
#include "Orbisk/cli/launcher.h"

#include <string>

#include "Orbisk/cli/batch_mode.h"
#include "Orbisk/cli/command_line_help.h"
#include "Orbisk/cli/graphical_start.h"
#include "Orbisk/cli/installation_check.h"
#include "Orbisk/cli/photo_modes.h"
#include "Orbisk/cli/restore_mode.h"

namespace orbisk::Launcher {

Mode chooseMode(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) return Mode::graphical;
  const std::string_view first = arguments[0];
  if (first == "--check-installation") return Mode::checkInstallation;
  if (first == "--check-after-move") return Mode::checkAfterMove;
  // "--assess" with no path, or more than one, is not a mode: the application starts instead.
  if (first == "--assess" && arguments.size() == 2) return Mode::assess;
  if (first == "--verify-photo") return Mode::verifyPhoto;
  if (first == "--batch") return Mode::batch;
  if (first == "--help") return Mode::help;
  if (first == "--version") return Mode::version;
  if (first == "--restore") return Mode::restore;
  return Mode::graphical;
}

int main(int argc, char** argv, GraphicalApplication application) {
  // Skips the executable's path; with argc 0 both ends are argv, so the list is empty. The views
  // point into argv and copy no text.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  switch (chooseMode(arguments)) {
    case Mode::checkInstallation:
      return checkInstallation(InstallationCheck::now);
    case Mode::checkAfterMove:
      return checkInstallation(InstallationCheck::afterMove);
    case Mode::assess:
      // Index 1 exists because chooseMode returns assess only for exactly two arguments.
      return runAssessMode(std::string(arguments[1]));
    case Mode::verifyPhoto:
      return runVerifyPhotoMode(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    case Mode::batch:
      return runBatchMode(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    case Mode::help:
      return printHelp();
    case Mode::version:
      return printVersion();
    case Mode::restore:
      return runRestoreMode(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    case Mode::graphical:
      break;
  }
  return startGraphicalApplication(argc, argv, application);
}

}  // namespace orbisk::Launcher
