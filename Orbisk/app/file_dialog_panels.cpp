#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QTreeView>

#include "Orbisk/app/run_services.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// A Qt file dialog in which files and folders can be chosen together, several at once (neither
// the GTK nor the portal chooser offers that mix). It runs in folder mode, which lists files too,
// with multiple selection, and takes the selection of its list as the answer.
class PhotosOrFoldersDialog : public QFileDialog {
 public:
  explicit PhotosOrFoldersDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, false);
    for (auto* view : findChildren<QAbstractItemView*>()) {
      if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }

  QStringList chosen() const { return chosen_; }

  void accept() override {
    QStringList paths;
    for (auto* view : findChildren<QAbstractItemView*>()) {
      if (!view->isVisible() || !view->selectionModel()) continue;
      if (!qobject_cast<QListView*>(view) && !qobject_cast<QTreeView*>(view)) continue;
      for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (!path.isEmpty() && !paths.contains(path)) paths << path;
      }
    }
    if (paths.isEmpty()) {
      // Nothing selected in the list: the folder typed or shown is the answer.
      QFileDialog::accept();
      chosen_ = selectedFiles();
      return;
    }
    chosen_ = paths;
    QDialog::accept();
  }

 private:
  QStringList chosen_;
};

class FileDialogPanels final : public OpenPanels {
 public:
  std::optional<std::vector<fs::path>> run(const OpenPanelRequest& request) override {
    QWidget* parent = QApplication::activeWindow();
    const QString filter =
        request.namePatterns.isEmpty() ? QString() : QStringLiteral("Photos (%1)").arg(request.namePatterns.join(u' '));
    QStringList chosen;
    if (request.kind == OpenPanelRequest::Kind::photosOrFolders) {
      PhotosOrFoldersDialog dialog(parent);
      dialog.setWindowTitle(request.title);
      dialog.setLabelText(QFileDialog::Accept, request.prompt);
      if (!filter.isEmpty()) dialog.setNameFilter(filter);
      if (dialog.exec() != QDialog::Accepted) return std::nullopt;
      chosen = dialog.chosen();
    } else {
      QFileDialog dialog(parent, request.title);
      dialog.setLabelText(QFileDialog::Accept, request.prompt);
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      if (request.kind == OpenPanelRequest::Kind::folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
      } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (!filter.isEmpty()) dialog.setNameFilter(filter);
      }
      if (dialog.exec() != QDialog::Accepted) return std::nullopt;
      chosen = dialog.selectedFiles();
    }
    std::vector<fs::path> locations;
    for (const QString& path : chosen) locations.emplace_back(QFile::encodeName(QDir::cleanPath(path)).toStdString());
    return locations;
  }
};

}  // namespace

std::unique_ptr<OpenPanels> makeFileDialogPanels() { return std::make_unique<FileDialogPanels>(); }

}  // namespace orbisk::app
