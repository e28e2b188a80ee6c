/*
 * Starts the desktop application and wires its parts together. The arguments become a list of
 * locations, which either goes to an instance already running, ending this process, or is held by
 * the delegate until the window has appeared and the model is connected. Later requests from other
 * launches, termination signals and run feedback all reach the one window through signals. The
 * objects live on the stack of runApplication, so they are destroyed in reverse order, the
 * QApplication last.
 */
#include "Orbisk/app/orbisk_application.h"

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>

#include "Orbisk/app/desktop/app_delegate.h"
#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/style/appearance.h"
#include "Orbisk/app/desktop/application_identity.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/desktop/opened_files.h"
#include "Orbisk/app/desktop/run_feedback.h"
#include "Orbisk/app/desktop/single_instance.h"
#include "Orbisk/app/desktop/termination_signals.h"
#include "OrbiskCore/settings/preferences_store.h"

namespace orbisk::app {
namespace {

PreferencesStore openStore() {
  const auto location = PreferencesStore::defaultLocation();
  return location ? PreferencesStore(*location) : PreferencesStore();
}

// Uses the error code form because the current folder may have been deleted, which would otherwise
// throw; the root then stands in for it.
std::filesystem::path workingFolder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::filesystem::path("/") : folder;
}

// Whether Qt has anything to show the window on. Without a display Qt would abort with a core
// dump; a plain message is kinder (over SSH, say).
bool hasDisplay(int argc, char** argv) {
  // A variable that is set but empty counts as missing, and any one with a value is enough.
  // Whether the display can be reached is not tested here.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (!qEnvironmentVariableIsEmpty(name)) return true;
  }
  for (int i = 1; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    if (argument == "-platform" || argument == "--platform" || argument.startsWith("-platform=") ||
        argument.startsWith("--platform=")) {
      return true;
    }
  }
  return false;
}

}  // namespace

int runApplication(int argc, char** argv) {
  if (!hasDisplay(argc, argv)) {
    std::fputs("orbisk: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
               "without one, use the command-line modes, for example: orbisk --batch PHOTOS...\n",
               stderr);
    return 1;
  }
  // Set before the QApplication is constructed, so the names are already in place while the
  // platform integration starts up.
  QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QApplication::setApplicationVersion(QStringLiteral(ORBISK_VERSION));
  QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  QApplication application(argc, argv);
  // QApplication took the locale from the environment; numbers stay in the C locale so that the
  // core formats and parses them the same way as on the command line.
  std::setlocale(LC_NUMERIC, "C");
  applyAppearance(application);
  application.setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kApplicationId),
                                             QIcon(QStringLiteral(":/orbisk/app-icon.svg"))));

  // Read from the QApplication and not from argv, because Qt has by now removed the options it
  // handles itself, such as -platform; mid(1) drops the program name.
  const auto opened = openedLocations(application.arguments().mid(1), workingFolder());

  SingleInstance instance(QDBusConnection::sessionBus());
  // Decided before the store, model or window exist, so a launch that was forwarded leaves without
  // creating them. Having no session bus is no obstacle: the application then simply runs without
  // the single instance check.
  switch (instance.claim(opened)) {
    case SingleInstance::Claim::forwarded:
      return 0;
    case SingleInstance::Claim::failed:
      std::fprintf(stderr, "orbisk: Orbisk is already running but did not answer: %s\n",
                   instance.error().toLocal8Bit().constData());
      return 1;
    case SingleInstance::Claim::primary:
    case SingleInstance::Claim::noBus:
      break;
  }

  PreferencesStore store = openStore();
  AppModel model(store);
  AppDelegate delegate;
  delegate.open(opened);

  MainWindow window(model);
  // Must be connected before window.show(), which emits contentAppeared; otherwise the delegate
  // would miss the first showing and not get its model then.
  QObject::connect(&window, &MainWindow::contentAppeared, &delegate, [&] {
    delegate.connectModel(&model);
    window.bringToFront(QString());
  });
  QObject::connect(&instance, &SingleInstance::activateRequested, &window,
                   [&](const QString& token) { window.bringToFront(token); });
  QObject::connect(&instance, &SingleInstance::openRequested, &window,
                   [&](const std::vector<std::filesystem::path>& locations, const QString& token) {
                     window.bringToFront(token);
                     delegate.open(locations);
                   });

  TerminationSignals termination;
  // Going through close() leads to closeEvent, so a busy window cancels its run and stays until
  // that has ended.
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, &QWidget::close);

  RunFeedback feedback(model, window, QDBusConnection::sessionBus());
  QObject::connect(&feedback, &RunFeedback::raiseRequested, &window, [&] { window.bringToFront(QString()); });

  window.show();
  return application.exec();
}

}  // namespace orbisk::app
