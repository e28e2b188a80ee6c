// Revealing results in the file manager, against a stand-in FileManager1 on a private bus.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/run/run_services.h"
#include "OrbiskCore/settings/preferences_store.h"
#include "Orbisk/app/support/app_test_support.h"
#include "Orbisk/app/support/private_session_bus.h"

namespace orbisk::app {

// Exported on the private bus with its slots, under the interface name given in the class info. A
// ShowItems call sent over the bus therefore ends up in this object, inside the test's own
// process, once the event loop runs.
class StandInFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // One entry per call, each with the whole list of that call, so one request for two files can be
  // told from two requests for one file each.
  std::vector<QStringList> shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown.push_back(uris); }
};

// Receives what QDesktopServices::openUrl would hand to the desktop.
class OpenedURLs : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

using testing::waitUntil;

class FileManagerRevealerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString whyNot;
    bus_ = testing::PrivateSessionBus::start(whyNot);
    // The skip returns from SetUp at once: the test body does not run, and the handler below is
    // not installed.
    if (!bus_) GTEST_SKIP() << whyNot.toStdString();
    // From here on openUrl calls open() on opened_, found by its name at run time, for file URLs
    // in the whole process.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "open");
  }
  // The handler is process-wide and points at a member of this fixture, so it has to go before the
  // fixture does.
  void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  std::unique_ptr<testing::PrivateSessionBus> bus_;
  OpenedURLs opened_;
};

TEST_F(FileManagerRevealerTest, OneRequestWithEveryFileAsAnEncodedURI) {
  QDBusConnection service = bus_->connect(QStringLiteral("file-manager"));
  StandInFileManager manager;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                     QDBusConnection::ExportAllSlots));
  // The name is taken after the object is registered, so a caller that sees the name also finds
  // the object.
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  const auto revealer = makeFileManagerRevealer(bus_->connect(QStringLiteral("application")));
  // The byte 0xFF is not valid UTF-8, so this path only survives if its raw bytes are encoded: "#2
  // \xff.jpg" becomes "%232%20%FF.jpg".
  revealer->reveal({"/photos/Orbisk Optimized/IMG 1.jpg", "/photos/#2 \xff.jpg"});
  ASSERT_TRUE(waitUntil([&] { return !manager.shown.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(manager.shown.front(), (QStringList{QStringLiteral("file:///photos/Orbisk%20Optimized/IMG%201.jpg"),
                                                QStringLiteral("file:///photos/%232%20%FF.jpg")}));
  // The condition never holds, so this just runs the event loop for 100 ms and gives an unwanted
  // folder opening time to show up.
  waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(opened_.urls.empty());
}

TEST_F(FileManagerRevealerTest, WithoutAFileManagerTheFolderOpens) {
  const auto revealer = makeFileManagerRevealer(bus_->connect(QStringLiteral("application")));
  revealer->reveal({"/photos/Trip 2/a.jpg", "/elsewhere/b.jpg"});
  ASSERT_TRUE(waitUntil([&] { return !opened_.urls.empty(); }, std::chrono::seconds(10)));
  // Two files from different folders go in; the first folder opened is the parent of the first
  // file.
  EXPECT_EQ(opened_.urls.front().toLocalFile(), QStringLiteral("/photos/Trip 2"));
}

TEST_F(FileManagerRevealerTest, WithoutASessionBusTheFolderOpensAtOnce) {
  const auto revealer = makeFileManagerRevealer(QDBusConnection(QStringLiteral("never-connected")));
  revealer->reveal({"/a/b.jpg"});
  // No wait here: the folder must already have been opened when reveal() returns.
  ASSERT_EQ(opened_.urls.size(), 1u);
  EXPECT_EQ(opened_.urls.front().toLocalFile(), QStringLiteral("/a"));
}

// Neither a file manager nor the desktop's handler can show the folder: the window's alert says so.
TEST_F(FileManagerRevealerTest, WhenTheDesktopCannotOpenTheFolderEitherTheWindowSaysSo) {
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));  // offscreen opens nothing by itself
  PreferencesStore store;
  AppModel model(store, nullptr, makeFileManagerRevealer(bus_->connect(QStringLiteral("application"))));
  model.revealFile("/photos/Trip 2/a.jpg");
  // The alert comes only after the bus call has failed, so the event loop has to run first.
  ASSERT_TRUE(waitUntil([&] { return model.alertMessage().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*model.alertMessage(), QStringLiteral("The folder \u201C/photos/Trip 2\u201D could not be shown: no file "
                                                  "manager answered, and the desktop did not open it either."));

  // Without a session bus it fails at once.
  AppModel busless(store, nullptr, makeFileManagerRevealer(QDBusConnection(QStringLiteral("never-connected"))));
  // The alert is checked straight after this call, with no event loop in between.
  busless.revealFile("/a/b.jpg");
  ASSERT_TRUE(busless.alertMessage().has_value());
  EXPECT_TRUE(busless.alertMessage()->contains(QStringLiteral("\u201C/a\u201D")));
}

}  // namespace
}  // namespace orbisk::app

#include "file_manager_revealer_test.moc"
