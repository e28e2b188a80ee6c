/*
 * Turns changes in the model's running state into D-Bus messages. A start bumps the run number,
 * starts the clock, asks for an inhibition and updates the launcher; an end undoes the inhibition
 * and launcher progress, then decides from the clock and window focus whether to notify. Replies
 * come back later through the event loop, so the inhibition handle and notification id are stored
 * in members, and the run number tells whether an inhibition reply still belongs to the current
 * run.
 */
#include "Orbisk/app/desktop/run_feedback.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>

#include "Orbisk/app/desktop/application_identity.h"
#include "OrbiskCore/model/byte_format.h"

namespace orbisk::app {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// Inhibit flags of the portal: 1 = logout (the desktop names Orbisk and the reason when the user
// logs out mid-run), 4 = suspend (which also holds off automatic suspend when idle).
constexpr uint kInhibitLogoutAndSuspend = 1 | 4;

QString launcherURI() { return QStringLiteral("application://%1.desktop").arg(QLatin1String(kApplicationId)); }

}  // namespace

RunFeedback::RunFeedback(AppModel& model, QWidget& window, QDBusConnection bus, std::chrono::milliseconds notifyAfter,
                         QObject* parent)
    : QObject(parent), model_(&model), window_(&window), bus_(std::move(bus)), notifyAfter_(notifyAfter) {
  connect(&model, &AppModel::isRunningChanged, this, [this] {
    if (model_ && model_->isRunning()) {
      runStarted();
    } else {
      runEnded();
    }
  });
  // Completed and total both feed the progress value. Outside a run these updates go out with the
  // progress hidden.
  connect(&model, &AppModel::completedChanged, this, [this] { updateLauncher(model_ && model_->isRunning()); });
  connect(&model, &AppModel::totalChanged, this, [this] { updateLauncher(model_ && model_->isRunning()); });
  if (bus_.isConnected()) {
    bus_.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"), this,
                 SLOT(onNotificationAction(uint, QString)));
  }
}

RunFeedback::~RunFeedback() { releaseInhibition(); }

// Cancellation is tested first, so a stopped run that also had errors reads as stopped.
QString RunFeedback::notificationTitle(const AppModel& model) {
  if (model.wasCancelled()) return QStringLiteral("Stopped. Your photos are safe.");
  if (model.errorCount() > 0) return QStringLiteral("Finished with a few things to check.");
  return QStringLiteral("A little lighter. All done.");
}

// A negative saving means the files grew: the sign is dropped from the number and expressed by the
// last word. With one completed photo and saved() at -2048, the text is "1 photo", then the size
// of 2048 bytes, then "added".
QString RunFeedback::notificationBody(const AppModel& model) {
  const int64_t saved = model.saved();
  const QString bytes = QString::fromStdString(ByteFormat::string(saved < 0 ? -saved : saved));
  const QString photos = model.completed() == 1 ? QStringLiteral("1 photo")
                                                : QStringLiteral("%1 photos").arg(model.completed());
  return QStringLiteral("%1 · %2 %3").arg(photos, bytes, saved < 0 ? QStringLiteral("added") : QStringLiteral("saved"));
}

void RunFeedback::runStarted() {
  // Must precede inhibitSuspend(), which captures the number to match its reply.
  ++run_;
  runClock_.start();
  inhibitSuspend();
  updateLauncher(true);
}

void RunFeedback::runEnded() {
  // Comes before the early returns below, so a short run or a vanished model still gives up the
  // inhibition.
  releaseInhibition();
  updateLauncher(false);
  // An invalid clock means no run is waiting to be reported, so a repeated end does not notify
  // twice.
  if (!model_ || !bus_.isConnected() || !runClock_.isValid()) return;
  const bool longRun = runClock_.elapsed() >= notifyAfter_.count();
  runClock_.invalidate();
  // With a threshold of 10000 ms, a run of 9999 ms stays silent and one of 10000 ms qualifies. A
  // destroyed window counts as inactive.
  if (!longRun || (window_ && window_->isActiveWindow())) return;

  QDBusMessage notify = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                       QStringLiteral("Notify"));
  // The argument order and types are fixed by the Notify method. Passing the previous id lets the
  // new outcome replace the old notification; 0 asks for a new one. Urgency has to travel as a
  // byte, hence uchar, and -1 leaves the expiry to the notification server.
  notify << QString::fromLatin1(kApplicationName) << notification_ << QString::fromLatin1(kApplicationId)
         << notificationTitle(*model_) << notificationBody(*model_)
         << QStringList{QStringLiteral("default"), QStringLiteral("Show")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(kApplicationId)},
                        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)}}
         << int{-1};
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<uint> reply = *call;
    if (!reply.isError()) notification_ = reply.value();
    call->deleteLater();
  });
}

void RunFeedback::onNotificationAction(uint id, const QString& action) {
  // The signal also reports actions on other applications' notifications, so the id must match
  // ours; 0 means none has been shown yet.
  if (id != 0 && id == notification_ && action == QLatin1String("default")) emit raiseRequested();
}

void RunFeedback::inhibitSuspend() {
  if (!bus_.isConnected()) return;
  QDBusMessage inhibit = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                        QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                        QStringLiteral("Inhibit"));
  inhibit << QString() << kInhibitLogoutAndSuspend
          << QVariantMap{{QStringLiteral("reason"), QStringLiteral("Compressing photos")}};
  // Copied into the callback: if run 1's reply arrives once run_ is 2, the numbers differ and that
  // handle is closed, even though the model is running again.
  const uint64_t run = run_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(inhibit), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, run](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    call->deleteLater();
    if (reply.isError()) return;
    inhibition_ = reply.value().path();
    // The run may have ended before the portal answered.
    if (run != run_ || !model_ || !model_->isRunning()) releaseInhibition();
  });
}

// Does nothing without a handle, so the end of a run, a late reply and the destructor can all call
// it. The handle is cleared without waiting for Close to be answered.
void RunFeedback::releaseInhibition() {
  if (inhibition_.isEmpty()) return;
  if (bus_.isConnected()) {
    bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, inhibition_, QStringLiteral("org.freedesktop.portal.Request"),
                                                  QStringLiteral("Close")));
  }
  inhibition_.clear();
}

void RunFeedback::updateLauncher(bool visible) {
  if (!bus_.isConnected() || !model_) return;
  QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/org/orbisk/Orbisk/LauncherEntry"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  // While the model is scanning, the progress is sent but kept hidden.
  update << launcherURI()
         << QVariantMap{{QStringLiteral("progress"), visible ? model_->progress() : 0.0},
                        {QStringLiteral("progress-visible"), visible && !model_->isScanning()}};
  bus_.send(update);
}

}  // namespace orbisk::app
