// What the desktop hears about a run, against stand-in services on a private session bus.
#include "Orbisk/app/desktop/run_feedback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QWidget>

#include "OrbiskCore/model/byte_format.h"
#include "Orbisk/app/support/app_model_fixture.h"
#include "Orbisk/app/support/app_test_support.h"
#include "support/jpeg_fixtures.h"
#include "Orbisk/app/support/private_session_bus.h"
#include "support/temporary_folder.h"

namespace orbisk::app {

// Stand-in org.freedesktop.Notifications: records every notification and answers with id 7.
class StandInNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // The arguments of one Notify call, without the replaced id and the timeout, which the tests do
  // not look at.
  struct Call {
    QString app, icon, summary, body;
    QStringList actions;
    QVariantMap hints;
  };
  std::vector<Call> calls;

 public slots:
  uint Notify(const QString& app, uint /*replaces*/, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    // Filled by position, so this order must match the fields of Call; the first four are all
    // strings, and a swap would still compile.
    calls.push_back({app, icon, summary, body, actions, hints});
    // A fixed id, so that a test can send back an action for exactly this notification, or for
    // another one.
    return 7;
  }
};

// Stand-in inhibit portal and the request object its answer names.
class StandInInhibitPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

 public:
  std::vector<uint> flags;

 public slots:
  QDBusObjectPath Inhibit(const QString& /*window*/, uint requested, const QVariantMap& /*options*/) {
    flags.push_back(requested);
    // Must be the path under which SetUp registers request_; otherwise a Close sent to the
    // returned path would not reach the counter.
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1/t"));
  }
};

class StandInRequest : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

 public:
  // Stays 0 until the request is closed over the bus; the suspend test waits for it to become 1.
  int closed = 0;

 public slots:
  void Close() { ++closed; }
};

// Listens to the dock's progress signal.
class LauncherListener : public QObject {
  Q_OBJECT

 public:
  // Kept in order of arrival, so a test can look at the final state as well as search the earlier
  // ones.
  std::vector<QVariantMap> updates;
  QString uri;

 public slots:
  // SetUp connects this slot through a SLOT string, so a changed name or parameter list would show
  // only at run time, as a failed connect.
  void update(const QString& appURI, const QVariantMap& properties) {
    uri = appURI;
    updates.push_back(properties);
  }
};

namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

class RunFeedbackTest : public testing::AppModelTest {
 protected:
  void SetUp() override {
    QString whyNot;
    bus_ = testing::PrivateSessionBus::start(whyNot);
    if (!bus_) GTEST_SKIP() << whyNot.toStdString();
    services_ = std::make_unique<QDBusConnection>(bus_->connect(QStringLiteral("services")));
    ASSERT_TRUE(services_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services_->registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(services_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop/request/1/t"), &request_,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    // Empty service and path match any sender and any object, so the interface and the signal name
    // alone decide what is heard.
    ASSERT_TRUE(services_->connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                   QStringLiteral("Update"), &launcher_, SLOT(update(QString, QVariantMap))));

    // Runs after the bus is known to work, and before model_ and folder_ are used below.
    AppModelTest::SetUp();
    model_->setCompression(CompressionMode::lossless);
    testing::writeFile(folder_ / "a.jpg", testing::makeJPEG(testing::JPEGRecipe{}));
  }

  void TearDown() override {
    // The feedback was built on a reference to the model, so it goes first. Both resets do nothing
    // when the pointers are still null, as after a skipped SetUp.
    feedback_.reset();
    model_.reset();
  }

  // Call this before starting a run, so that the feedback is there to follow it from the start.
  // With notifyAfter at 0 even a run of one tiny photo is long enough to be announced.
  void makeFeedback(std::chrono::milliseconds notifyAfter) {
    feedback_ = std::make_unique<RunFeedback>(*model_, window_, bus_->connect(QStringLiteral("application")),
                                              notifyAfter);
  }

  // Returns once the model has stopped running. Bus messages may still be on their way then, so
  // callers wait for those separately. A failed assertion here leaves only this helper, not the
  // calling test.
  void runOnePhoto() {
    model_->start({folder_ / "a.jpg"});
    ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  }

  std::unique_ptr<testing::PrivateSessionBus> bus_;
  std::unique_ptr<QDBusConnection> services_;
  StandInNotifications notifications_;
  StandInInhibitPortal portal_;
  StandInRequest request_;
  LauncherListener launcher_;
  QWidget window_;  // never shown: never the active window
  std::unique_ptr<RunFeedback> feedback_;
};

TEST_F(RunFeedbackTest, ALongRunEndingInTheBackgroundIsAnnouncedAndItsActionRaisesTheWindow) {
  makeFeedback(std::chrono::milliseconds(0));
  runOnePhoto();
  ASSERT_TRUE(waitUntil([&] { return !notifications_.calls.empty(); }, std::chrono::seconds(5)));
  const auto& call = notifications_.calls.front();
  EXPECT_EQ(call.app, QStringLiteral("Orbisk"));
  EXPECT_EQ(call.icon, QStringLiteral("org.orbisk.Orbisk"));
  EXPECT_EQ(call.summary, QStringLiteral("A little lighter. All done."));
  // The size is taken from the model, so the test does not depend on how well the photo
  // compresses. One photo gets the singular, unlike the "0 photos" of the text test below.
  EXPECT_EQ(call.body,
            QStringLiteral("1 photo · %1 saved").arg(QString::fromStdString(ByteFormat::string(model_->saved()))));
  // Keys and labels alternate in this list: "default" is the key that comes back with the action,
  // "Show" is its label.
  EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Show")}));
  EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.orbisk.Orbisk"));

  int raised = 0;
  QObject::connect(feedback_.get(), &RunFeedback::raiseRequested, feedback_.get(), [&] { ++raised; });
  // Wait for the notification's id to come back before the action refers to it.
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  // Wrong id, wrong action, then the matching pair. The match goes last: signals from one
  // connection arrive in order, so once it has raised the window the other two have been handled
  // too, and a count of 1 shows they were ignored.
  for (const auto& [id, action] : {std::pair<uint, QString>{3, QStringLiteral("default")},
                                   std::pair<uint, QString>{7, QStringLiteral("other")},
                                   std::pair<uint, QString>{7, QStringLiteral("default")}}) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << action;
    services_->send(signal);
  }
  EXPECT_TRUE(waitUntil([&] { return raised > 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(raised, 1) << "only our notification's default action";
}

TEST_F(RunFeedbackTest, AShortRunIsNotAnnounced) {
  makeFeedback(RunFeedback::kDefaultNotifyAfter);
  runOnePhoto();
  // An absence cannot be waited for, so the event loop runs for a fixed time in which a late
  // notification would arrive.
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(notifications_.calls.empty());
}

TEST_F(RunFeedbackTest, SuspendIsInhibitedForTheRunAndTheDockShowsProgress) {
  makeFeedback(RunFeedback::kDefaultNotifyAfter);
  runOnePhoto();
  // The close travels over the bus and may arrive after the run has ended, hence a wait of its
  // own.
  ASSERT_TRUE(waitUntil([&] { return request_.closed == 1; }, std::chrono::seconds(5)));
  // A vector with the single element 5, so this also fails if suspend was inhibited twice.
  EXPECT_EQ(portal_.flags, std::vector<uint>{1 | 4}) << "logout and suspend";
  // Waits for the last update to hide the progress. A missing key would read as false too, so the
  // check below also asks for a visible one.
  ASSERT_TRUE(waitUntil([&] {
    return !launcher_.updates.empty() && !launcher_.updates.back().value(QStringLiteral("progress-visible")).toBool();
  }, std::chrono::seconds(5)));
  EXPECT_EQ(launcher_.uri, QStringLiteral("application://org.orbisk.Orbisk.desktop"));
  // One and the same update must be visible and full; 1.0 is exact in a double, so comparing with
  // == is sound.
  const bool shownFull = std::any_of(launcher_.updates.begin(), launcher_.updates.end(), [](const QVariantMap& u) {
    return u.value(QStringLiteral("progress-visible")).toBool() && u.value(QStringLiteral("progress")).toDouble() == 1.0;
  });
  EXPECT_TRUE(shownFull);
}

TEST_F(RunFeedbackTest, MissingServicesAreSkippedSilently) {
  // Only the names go away; the objects stay registered, but calls addressed to these names no
  // longer reach them.
  services_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  services_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
  makeFeedback(std::chrono::milliseconds(0));
  runOnePhoto();
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(notifications_.calls.empty());
  EXPECT_TRUE(portal_.flags.empty());
  // The run must come to its end even though neither service answered.
  EXPECT_FALSE(model_->isRunning());
}

// Uses no fixture and no bus: both texts are static functions that read only the model passed to
// them.
TEST(RunFeedbackTextTest, TitlesFollowTheOutcome) {
  // Without a run the model reads as a finished run with nothing in it.
  PreferencesStore store;
  AppModel model(store, std::make_unique<testing::ScriptedPanels>(std::make_shared<testing::ScriptedPanels::Script>()),
                 std::make_unique<testing::RecordingRevealer>(std::make_shared<std::vector<std::vector<fs::path>>>()));
  EXPECT_EQ(RunFeedback::notificationTitle(model), QStringLiteral("A little lighter. All done."));
  EXPECT_EQ(RunFeedback::notificationBody(model), QStringLiteral("0 photos · 0 bytes saved"));
}

}  // namespace
}  // namespace orbisk::app

#include "run_feedback_test.moc"
