#include "Orbisk/app/orbisk_application.h"

#include <clocale>
#include <filesystem>
#include <optional>

#include <QApplication>

#include "Orbisk/app/app_delegate.h"
#include "Orbisk/app/app_model.h"
#include "Orbisk/app/appearance.h"
#include "Orbisk/app/application_identity.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/opened_files.h"
#include "OrbiskCore/settings/preferences_store.h"

namespace orbisk::app {
namespace {

PreferencesStore openStore() {
  const auto location = PreferencesStore::defaultLocation();
  return location ? PreferencesStore(*location) : PreferencesStore();
}

std::filesystem::path workingFolder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::filesystem::path("/") : folder;
}

}  // namespace

int runApplication(int argc, char** argv) {
  QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  QApplication application(argc, argv);
  // QApplication took the locale from the environment; numbers stay in the C locale so that the
  // core formats and parses them the same way as on the command line.
  std::setlocale(LC_NUMERIC, "C");
  applyAppearance(application);

  const auto opened = openedLocations(application.arguments().mid(1), workingFolder());

  PreferencesStore store = openStore();
  AppModel model(store);
  AppDelegate delegate;
  delegate.open(opened);

  MainWindow window(model);
  QObject::connect(&window, &MainWindow::contentAppeared, &delegate, [&] {
    delegate.connectModel(&model);
    window.raise();
    window.activateWindow();
  });
  window.show();
  return application.exec();
}

}  // namespace orbisk::app
