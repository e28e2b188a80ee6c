#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "Orbisk/app/run/run_services.h"
#include "OrbiskCore/settings/preferences_store.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// Asks the file manager to show the files selected (org.freedesktop.FileManager1, which Nautilus,
// Dolphin, Nemo and others answer, starting on demand). The call is asynchronous and not
// preceded by a check that the name is owned, since the service is usually activatable rather
// than running. When no file manager answers, the folder of the first file is opened instead.
class FileManagerRevealer final : public FileRevealer {
 public:
  explicit FileManagerRevealer(QDBusConnection bus) : bus_(std::move(bus)) {}

  void reveal(const std::vector<fs::path>& files) override {
    if (files.empty()) return;
    // URIs are made from the names' bytes, which need not be UTF-8 on Linux.
    const fs::path folderPath = files.front().parent_path();
    const QUrl folder = QUrl::fromEncoded(QByteArray::fromStdString(PreferencesStore::fileURL(folderPath)));
    // The revealer lives as long as the model that owns it; a reply arriving after that finds the
    // guard gone and does nothing.
    const auto openFolder = [this, alive = std::weak_ptr<bool>(alive_), folder, folderPath] {
      if (QDesktopServices::openUrl(folder) || alive.expired()) return;
      reportFailure(QStringLiteral("The folder \u201C%1\u201D could not be shown: no file manager answered, and "
                                   "the desktop did not open it either.")
                        .arg(QFile::decodeName(folderPath.c_str())));
    };
    if (!bus_.isConnected()) {
      openFolder();
      return;
    }
    QStringList uris;
    for (const auto& file : files) {
      uris << QString::fromStdString(PreferencesStore::fileURL(file));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [openFolder](QDBusPendingCallWatcher* w) {
      if (w->isError()) openFolder();
      w->deleteLater();
    });
  }

 private:
  QDBusConnection bus_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<FileRevealer> makeFileManagerRevealer() { return makeFileManagerRevealer(QDBusConnection::sessionBus()); }

std::unique_ptr<FileRevealer> makeFileManagerRevealer(const QDBusConnection& bus) {
  return std::make_unique<FileManagerRevealer>(bus);
}

}  // namespace orbisk::app
