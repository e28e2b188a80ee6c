#include <algorithm>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>

#include "Orbisk/app/run_services.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// A Qt file dialog in which files and folders can be chosen together, several at once (neither
// the GTK nor the portal chooser offers that mix). It runs in folder mode, which lists files too,
// with multiple selection, and takes the selection of its list as the answer, in the list's order.
//
// Folder mode enables the confirm button only when the first selected entry is a folder, so a
// choice of photos alone, or one that starts with a photo, could never be confirmed. The dialog
// therefore keeps the button enabled whenever the list holds a selection: after every selection
// change, and whenever the dialog's own checks turn it off again.
class PhotosOrFoldersDialog : public QFileDialog {
 public:
  explicit PhotosOrFoldersDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, false);
    for (auto* view : findChildren<QAbstractItemView*>()) {
      if (!qobject_cast<QListView*>(view) && !qobject_cast<QTreeView*>(view)) continue;
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
      // The list and the detail view share one selection.
      if (!selection_) selection_ = view->selectionModel();
    }
    if (auto* buttons = findChild<QDialogButtonBox*>()) confirm_ = buttons->button(QDialogButtonBox::Open);
    // Connected after the dialog's own handlers, so this runs once they have set the button.
    if (selection_)
      connect(selection_, &QItemSelectionModel::selectionChanged, this, &PhotosOrFoldersDialog::keepConfirmEnabled);
    if (confirm_) confirm_->installEventFilter(this);
  }

  QStringList chosen() const { return chosen_; }

  void accept() override {
    const QStringList paths = selectedLocations();
    if (paths.isEmpty()) {
      // Nothing selected in the list: the folder typed or shown is the answer.
      QFileDialog::accept();
      chosen_ = selectedFiles();
      return;
    }
    chosen_ = paths;
    QDialog::accept();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == confirm_ && event->type() == QEvent::EnabledChange) keepConfirmEnabled();
    return QFileDialog::eventFilter(watched, event);
  }

 private:
  // The selected entries of the list, top to bottom.
  QStringList selectedLocations() const {
    if (!selection_) return {};
    QModelIndexList rows = selection_->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& index : rows) {
      const QString path = index.data(QFileSystemModel::FilePathRole).toString();
      if (!path.isEmpty() && !paths.contains(path)) paths << path;
    }
    return paths;
  }

  void keepConfirmEnabled() {
    if (confirm_ && !confirm_->isEnabled() && !selectedLocations().isEmpty()) confirm_->setEnabled(true);
  }

  QItemSelectionModel* selection_ = nullptr;
  QPointer<QPushButton> confirm_;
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
