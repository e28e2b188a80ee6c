/*
 * Runs the settings import only when both the executable's path and its resource folder are found,
 * then starts the application in either case.
 */
#include "Orbisk/cli/graphical_start.h"

#include "OrbiskCore/platform/executable_path.h"
#include "OrbiskCore/settings/preference_migration.h"

namespace orbisk::Launcher {

int startGraphicalApplication(int argc, char** argv, GraphicalApplication application) {
  if (const auto executable = executablePath(); executable && resourceFolder(*executable)) {
    PreferenceMigration::importVelkinSettings();
  }
  return application(argc, argv);
}

}  // namespace orbisk::Launcher
