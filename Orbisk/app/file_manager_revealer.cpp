#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "Orbisk/app/run_services.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// Asks the file manager to show the files selected (org.freedesktop.FileManager1, which Nautilus,
// Dolphin, Nemo and others answer, starting on demand). The call is asynchronous and not
// preceded by a check that the name is owned, since the service is usually activatable rather
// than running. When no file manager answers, the folder of the first file is opened instead.
class FileManagerRevealer final : public FileRevealer {
 public:
  void reveal(const std::vector<fs::path>& files) override {
    if (files.empty()) return;
    const QString first = QFile::decodeName(files.front().c_str());
    const auto openFolder = [first] {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(first).absolutePath()));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      openFolder();
      return;
    }
    QStringList uris;
    for (const auto& file : files) {
      uris << QUrl::fromLocalFile(QFile::decodeName(file.c_str())).toString(QUrl::FullyEncoded);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [openFolder](QDBusPendingCallWatcher* w) {
      if (w->isError()) openFolder();
      w->deleteLater();
    });
  }
};

}  // namespace

std::unique_ptr<FileRevealer> makeFileManagerRevealer() { return std::make_unique<FileManagerRevealer>(); }

}  // namespace orbisk::app
