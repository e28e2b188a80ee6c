#pragma once

#include <chrono>
#include <cstdint>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Orbisk/app/run/app_model.h"

class QWidget;

namespace orbisk::app {

// What the desktop learns about a run, each part optional: a service that does not answer is
// skipped without a word.
//  - While a run is in progress the session is kept from suspending, and a logout warns first,
//    through the org.freedesktop.portal.Inhibit portal (released when the run ends).
//  - The dock or task bar shows the run's progress through com.canonical.Unity.LauncherEntry
//    (KDE Plasma, Ubuntu Dock, Dash to Dock, elementary's Dock).
//  - When a run that took longer than `notifyAfter` ends while `window` is not the active window,
//    a desktop notification (org.freedesktop.Notifications) tells its outcome; its default action
//    emits raiseRequested.
// GUI thread only.
class RunFeedback : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultNotifyAfter{10000};

  RunFeedback(AppModel& model, QWidget& window, QDBusConnection bus,
              std::chrono::milliseconds notifyAfter = kDefaultNotifyAfter, QObject* parent = nullptr);
  ~RunFeedback() override;

  // The notification's texts for a finished run of the model's current state.
  static QString notificationTitle(const AppModel& model);
  static QString notificationBody(const AppModel& model);

 signals:
  void raiseRequested();

 private slots:
  // Slots by name: QtDBus delivers bus signals to slots named in text only.
  void onNotificationAction(uint id, const QString& action);

 private:
  void runStarted();
  void runEnded();
  void inhibitSuspend();
  void releaseInhibition();
  void updateLauncher(bool visible);

  QPointer<AppModel> model_;
  QPointer<QWidget> window_;
  QDBusConnection bus_;
  std::chrono::milliseconds notifyAfter_;
  QElapsedTimer runClock_;
  // The portal's request handle of the inhibition in place, and the number of the run that asked.
  QString inhibition_;
  uint64_t run_ = 0;
  uint notification_ = 0;
};

}  // namespace orbisk::app
