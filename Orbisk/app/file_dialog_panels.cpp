#include <algorithm>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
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
// The answer is only ever what the user chose: the entries selected in the list, or else an
// existing photo or folder whose name the user typed into the name field. The folder the dialog merely shows (at first the working folder, the
// home folder when started from a launcher) is never the answer, so the confirm button is enabled
// only while there is a choice, and confirming without one (Enter, say) does nothing. Folder mode
// would instead enable the button with nothing selected, and disable it when the first selected
// entry is a photo; the dialog sets it after every change of the selection or the name field and
// whenever the dialog's own checks change it.
class PhotosOrFoldersDialog : public QFileDialog {
 public:
  explicit PhotosOrFoldersDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, false);
    for (auto* view : findChildren<QAbstractItemView*>()) {
      if (!qobject_cast<QListView*>(view) && !qobject_cast<QTreeView*>(view)) continue;
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
      // The list and the detail view share one selection and one root.
      if (!selection_) {
        selection_ = view->selectionModel();
        list_ = view;
      }
    }
    nameField_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (auto* buttons = findChild<QDialogButtonBox*>()) confirm_ = buttons->button(QDialogButtonBox::Open);
    // Connected after the dialog's own handlers, so these run once they have set the button.
    if (selection_)
      connect(selection_, &QItemSelectionModel::selectionChanged, this, &PhotosOrFoldersDialog::updateConfirm);
    if (nameField_) connect(nameField_, &QLineEdit::textChanged, this, &PhotosOrFoldersDialog::updateConfirm);
    if (confirm_) confirm_->installEventFilter(this);
    updateConfirm();
  }

  QStringList chosen() const { return chosen_; }

  void accept() override {
    const QStringList paths = selectedLocations();
    if (!paths.isEmpty()) {
      chosen_ = paths;
      QDialog::accept();
      return;
    }
    // A typed name, taken in the folder shown; one that names nothing is no choice either.
    const QString typed = typedName();
    if (typed.isEmpty()) return;
    const QFileInfo entry(directory().absoluteFilePath(typed));
    if (!entry.exists()) return;
    chosen_ = QStringList{entry.absoluteFilePath()};
    QDialog::accept();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == confirm_ && event->type() == QEvent::EnabledChange) updateConfirm();
    return QFileDialog::eventFilter(watched, event);
  }

 private:
  // The selected entries of the list, top to bottom. The dialog also selects entries it does not
  // list (the folder shown, when the name field is emptied): those are no choice.
  QStringList selectedLocations() const {
    if (!selection_ || !list_) return {};
    QModelIndexList rows = selection_->selectedRows();
    rows.removeIf([root = list_->rootIndex()](const QModelIndex& index) { return index.parent() != root; });
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& index : rows) {
      const QString path = index.data(QFileSystemModel::FilePathRole).toString();
      if (!path.isEmpty() && !paths.contains(path)) paths << path;
    }
    return paths;
  }

  // What the user typed into the name field. The dialog writes the selected names there itself,
  // and leaves them when the selection goes: those are no choice of their own.
  QString typedName() const {
    return nameField_ && nameField_->isModified() ? nameField_->text().trimmed() : QString();
  }

  void updateConfirm() {
    if (!confirm_) return;
    const bool choice = !selectedLocations().isEmpty() || !typedName().isEmpty();
    if (confirm_->isEnabled() != choice) confirm_->setEnabled(choice);
  }

  QItemSelectionModel* selection_ = nullptr;
  QAbstractItemView* list_ = nullptr;
  QPointer<QLineEdit> nameField_;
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
