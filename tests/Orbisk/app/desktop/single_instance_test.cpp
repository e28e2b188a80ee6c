// One Orbisk per session: the running instance takes a second launch's files, on a private bus.
#include "Orbisk/app/desktop/single_instance.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>

#include "Orbisk/app/support/app_test_support.h"
#include "Orbisk/app/support/private_session_bus.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// Gives each test its own bus and folder, so an Orbisk already running in the user's session
// cannot take the name or receive the files.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString whyNot;
    bus_ = testing::PrivateSessionBus::start(whyNot);
    if (!bus_) GTEST_SKIP() << whyNot.toStdString();
  }

  // The real program, as a desktop would start it, on the private bus.
  std::unique_ptr<QProcess> launch(const QStringList& arguments, const QString& busAddress) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the program create its window without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Replaces the inherited address, so the child talks to the bus chosen by the test, which may
    // also be one that does not exist.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // A fixed token that the forwarding test expects to get back with the files.
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-42"));
    // Settings are read below the temporary folder, so a test can prepare them there and the
    // user's own stay out of play.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((folder_ / "config").string()));
    process->setProcessEnvironment(environment);
    // Relative arguments are resolved against this folder, not against that of the test process.
    process->setWorkingDirectory(QString::fromStdString(folder_.path().string()));
    process->start(QStringLiteral(ORBISK_EXECUTABLE), arguments);
    // Handed back without waiting for the start or the end. The caller owns the process, and
    // destroying a QProcess that still runs kills it.
    return process;
  }

  testing::TemporaryFolder folder_;
  std::unique_ptr<testing::PrivateSessionBus> bus_;
};

TEST_F(SingleInstanceTest, ASecondLaunchForwardsItsFilesAndExitsZero) {
  SingleInstance primary(bus_->connect(QStringLiteral("primary")));
  // Nobody else is on this bus yet, so the first claim gets the name.
  ASSERT_EQ(primary.claim({}), SingleInstance::Claim::primary);
  std::vector<std::vector<fs::path>> opened;
  std::vector<QString> tokens;
  QObject::connect(&primary, &SingleInstance::openRequested, &primary,
                   [&](const std::vector<fs::path>& locations, const QString& token) {
                     opened.push_back(locations);
                     tokens.push_back(token);
                   });

  // A relative path is taken in the second launch's working folder; odd names survive.
  const auto second = launch({QStringLiteral("IMG 1.jpg"), QStringLiteral("/srv/Trip #2/\u00e9t\u00e9")},
                             bus_->address());
  // The primary answers from this process's event loop, so wait while running it.
  ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }));
  // Checked before the exit code, which means something only after a normal exit.
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
  // The child's exit and the signal are seen independently, so the files get a wait of their own.
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(opened.front(), (std::vector<fs::path>{folder_ / "IMG 1.jpg", "/srv/Trip #2/\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(tokens.front(), QStringLiteral("token-42"));
}

TEST_F(SingleInstanceTest, ASecondLaunchWithoutFilesRaisesTheWindow) {
  SingleInstance primary(bus_->connect(QStringLiteral("primary")));
  ASSERT_EQ(primary.claim({}), SingleInstance::Claim::primary);
  int activations = 0;
  QObject::connect(&primary, &SingleInstance::activateRequested, &primary, [&] { ++activations; });
  const auto second = launch({}, bus_->address());
  ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }));
  EXPECT_EQ(second->exitCode(), 0);
  // Waits for a count of exactly 1, as no files means a request to activate rather than to open.
  EXPECT_TRUE(waitUntil([&] { return activations == 1; }, std::chrono::seconds(5)));
}

// Files handed to a window that must first ask for the export folder: the panel waits for the user,
// the launches that handed files over do not.
TEST_F(SingleInstanceTest, LaunchesAreAnsweredWhileTheWindowShowsTheExportFolderPanel) {
  // Output goes to a folder, but none is named, so the first files handed over make the window ask
  // for one. This has to be written before the launch that reads it.
  testing::writeText(folder_ / "config/orbisk/settings.json",
                     "{\"output\": \"folder\", \"didImportVelkinSettings\": true}");
  const auto first = launch({}, bus_->address());
  QDBusConnection watcher = bus_->connect(QStringLiteral("watcher"));
  // Ends when the name appears or when the process dies, so an early exit does not use up the
  // whole wait; the assertion below tells the two apart.
  ASSERT_TRUE(waitUntil([&] {
    return watcher.interface()->isServiceRegistered(QStringLiteral("org.orbisk.Orbisk")) ||
           first->state() == QProcess::NotRunning;
  }));
  ASSERT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().toStdString();

  // The first hand-over opens the panel; the second arrives while it is up.
  for (const char* name : {"a.jpg", "b.jpg"}) {
    SCOPED_TRACE(name);
    const auto later = launch({QString::fromLatin1(name)}, bus_->address());
    // For b.jpg this holds only if the first instance keeps answering the bus while its panel is
    // open; otherwise the launch would not end in time with code 0.
    ASSERT_TRUE(waitUntil([&] { return later->state() == QProcess::NotRunning; }));
    EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
  }
  EXPECT_EQ(first->state(), QProcess::Running) << "the first window still waits for its folder";
  // Nobody will answer the panel, so the process is ended by force and then waited for.
  first->kill();
  first->waitForFinished(5000);
}

TEST_F(SingleInstanceTest, AnOwnerThatDoesNotAnswerIsReportedInsteadOfRunningTwice) {
  // Someone owns the name but exports nothing there.
  QDBusConnection squatter = bus_->connect(QStringLiteral("squatter"));
  ASSERT_TRUE(squatter.registerService(QStringLiteral("org.orbisk.Orbisk")));
  SingleInstance second(bus_->connect(QStringLiteral("second")));
  // The name is taken and its owner has no object to take the file, so the claim must end in
  // failed, neither primary nor forwarded, with a text that says why.
  EXPECT_EQ(second.claim({"/a.jpg"}), SingleInstance::Claim::failed);
  EXPECT_FALSE(second.error().isEmpty());
}

TEST_F(SingleInstanceTest, WithoutASessionBusTheApplicationStartsAndQuitsOnSIGTERM) {
  // No socket exists at this address, so connecting to the session bus fails.
  const auto alone = launch({}, QStringLiteral("unix:path=/nonexistent/bus"));
  ASSERT_TRUE(alone->waitForStarted(5000));
  // False is the wanted result: after 1.5 seconds the program is still running.
  EXPECT_FALSE(alone->waitForFinished(1500)) << "it runs: " << alone->readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(alone->processId()), SIGTERM);
  ASSERT_TRUE(alone->waitForFinished(10000));
  // By default SIGTERM would kill the process, which QProcess reports as CrashExit; a normal exit
  // with code 0 shows that the program quit by itself.
  EXPECT_EQ(alone->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(alone->exitCode(), 0);
}

TEST(ApplicationStartTest, WithoutADisplayItSaysSoInsteadOfCrashing) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too, as an inherited "offscreen" would let the program start without a
  // display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ORBISK_EXECUTABLE), {});
  ASSERT_TRUE(process.waitForFinished(20000));
  // Qt by itself aborts when it finds no usable platform, which would count as a crash here; a
  // normal exit with code 1 shows that the program noticed first.
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_TRUE(process.readAllStandardError().startsWith("orbisk: no display to show the window on"));
}

TEST(SingleInstanceNoBusTest, AnUnconnectedBusMeansRunningAlone) {
  // No connection was ever opened under this name, so this one is unconnected, and the claim
  // reports noBus instead of failed.
  SingleInstance instance(QDBusConnection(QStringLiteral("never-connected")));
  EXPECT_EQ(instance.claim({}), SingleInstance::Claim::noBus);
}

}  // namespace
}  // namespace orbisk::app
