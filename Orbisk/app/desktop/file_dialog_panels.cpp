#include <algorithm>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>

#include "Orbisk/app/run/run_services.h"
#include "OrbiskCore/model/byte_format.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

QString qpath(const fs::path& path) { return QFile::decodeName(path.c_str()); }

// File sizes written as the rest of the window writes them ("2 KB", "1.5 MB"), where Qt's own
// dialog would write binary units ("1.9 KiB").
class DecimalSizes : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.column() == 1) {
      if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
        const QModelIndex source = mapToSource(index);
        if (!files->isDir(source)) return QString::fromStdString(ByteFormat::string(files->size(source)));
      }
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// One open panel. Declared without Q_OBJECT, so it keeps QFileDialog's meta-object and Qt still
// shows the desktop's own chooser in its place wherever the platform offers one (the XDG desktop
// portal's FileChooser, GTK's on GNOME). Where none exists (offscreen, a bare X server, a desktop
// without a Qt integration) Qt's own dialog appears; the panel then labels it for what is asked,
// writes sizes as the window does, and takes only what the user chose.
//
// Qt's own dialog answers with names it left in the name field after their entries were
// deselected, and its folder dialog with the folder it merely shows when nothing is selected. Here
// the answer is only the entries selected in the list, a name the user typed, or, for a folder to
// work on, a folder the user opened themselves: the folder the panel opened in (the last place
// used, or Pictures) is never taken without being selected or named. Confirming without a choice
// (Enter, say) does nothing, and the confirm button stays disabled until there is one. A desktop's
// own chooser decides this for itself: its confirmation is the user's.
class OpenPanel : public QFileDialog {
 public:
  OpenPanel(QWidget* parent, const OpenPanelRequest& request) : QFileDialog(parent), kind_(request.kind) {
    setWindowTitle(request.title);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, request.prompt);
    switch (kind_) {
      case OpenPanelRequest::Kind::photos: setFileMode(QFileDialog::ExistingFiles); break;
      case OpenPanelRequest::Kind::photo: setFileMode(QFileDialog::ExistingFile); break;
      case OpenPanelRequest::Kind::folder:
      case OpenPanelRequest::Kind::exportFolder:
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    // Only the export folder may be made here; no panel renames or deletes anything.
    setOption(QFileDialog::ReadOnly, kind_ != OpenPanelRequest::Kind::exportFolder);
    if (!request.namePatterns.isEmpty())
      setNameFilter(QStringLiteral("Photos (%1)").arg(request.namePatterns.join(u' ')));
    if (isFolderKind()) setLabelText(QFileDialog::FileName, QStringLiteral("Folder:"));
    if (!request.startFolder.empty()) {
      start_ = QDir::cleanPath(qpath(request.startFolder));
      setDirectory(start_);
    }
    adoptOwnWidgets();
  }

  // What the user chose, in the panel's order.
  QStringList chosen() const { return ownWidgets_ ? chosen_ : selectedFiles(); }

  void setVisible(bool visible) override {
    QFileDialog::setVisible(visible);
    // Qt builds its own widgets only when no desktop chooser could be shown.
    if (visible) adoptOwnWidgets();
  }

  void accept() override {
    if (!ownWidgets_) {
      QFileDialog::accept();
      return;
    }
    if (kind_ == OpenPanelRequest::Kind::exportFolder) {
      QFileDialog::accept();
      if (result() == QDialog::Accepted) chosen_ = selectedFiles();
      return;
    }
    if (kind_ != OpenPanelRequest::Kind::folder) {
      // Qt's own handling opens a selected folder and checks typed names; it only must not take
      // names the dialog left in the field after their entries were deselected.
      if (selectedEntries().isEmpty() && typedName().isEmpty()) return;
      QFileDialog::accept();
      if (result() == QDialog::Accepted) chosen_ = selectedFiles();
      return;
    }
    const QString folder = chosenFolder();
    if (folder.isEmpty()) return;
    chosen_ = QStringList{folder};
    QDialog::accept();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == confirm_ && event->type() == QEvent::EnabledChange) updateConfirm();
    return QFileDialog::eventFilter(watched, event);
  }

 private:
  bool isFolderKind() const {
    return kind_ == OpenPanelRequest::Kind::folder || kind_ == OpenPanelRequest::Kind::exportFolder;
  }

  void adoptOwnWidgets() {
    if (ownWidgets_) return;
    auto* detail = findChild<QTreeView*>(QStringLiteral("treeView"));
    list_ = findChild<QListView*>(QStringLiteral("listView"));
    if (!detail || !list_) return;  // a desktop chooser is in use
    ownWidgets_ = true;
    if (auto* files = findChild<QFileSystemModel*>()) {
      auto* sizes = new DecimalSizes(this);
      sizes->setSourceModel(files);
      setProxyModel(sizes);
    }
    // Names get the room; the other columns as much as they need.
    QHeaderView* header = detail->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    resize(std::max(width(), 760), std::max(height(), 460));
    if (kind_ == OpenPanelRequest::Kind::exportFolder) return;

    selection_ = list_->selectionModel();
    nameField_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (auto* buttons = findChild<QDialogButtonBox*>()) confirm_ = buttons->button(QDialogButtonBox::Open);
    // Connected after the dialog's own handlers, so these run once they have set the button.
    if (selection_) connect(selection_, &QItemSelectionModel::selectionChanged, this, &OpenPanel::updateConfirm);
    if (nameField_) connect(nameField_, &QLineEdit::textChanged, this, &OpenPanel::updateConfirm);
    connect(this, &QFileDialog::directoryEntered, this, &OpenPanel::updateConfirm);
    if (confirm_) confirm_->installEventFilter(this);
    updateConfirm();
  }

  // The entries selected in the list, top to bottom. The dialog also selects entries it does not
  // list (the folder shown, or one left behind): those are no choice.
  QStringList selectedEntries() const {
    QStringList paths;
    if (!selection_ || !list_) return paths;
    const QModelIndex root = list_->rootIndex();
    QModelIndexList rows = selection_->selectedRows();
    rows.removeIf([&root](const QModelIndex& index) { return index.parent() != root; });
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
      const QString path = index.data(QFileSystemModel::FilePathRole).toString();
      if (!path.isEmpty()) paths << path;
    }
    return paths;
  }

  // What the user typed into the name field. The dialog writes the selected names there itself,
  // and leaves them when the selection goes: those are no choice of their own.
  QString typedName() const {
    return nameField_ && nameField_->isModified() ? nameField_->text().trimmed() : QString();
  }

  // The folder selected in the list, or named in the name field, or else the folder shown once
  // the user has opened it; empty when there is no choice.
  QString chosenFolder() const {
    if (const QStringList selected = selectedEntries(); !selected.isEmpty()) return selected.front();
    if (const QString typed = typedName(); !typed.isEmpty()) {
      const QFileInfo entry(directory().absoluteFilePath(typed));
      return entry.isDir() ? QDir::cleanPath(entry.absoluteFilePath()) : QString();
    }
    const QString shown = QDir::cleanPath(directory().absolutePath());
    return shown != start_ ? shown : QString();
  }

  void updateConfirm() {
    if (!confirm_) return;
    const bool choice = kind_ == OpenPanelRequest::Kind::folder
                            ? !chosenFolder().isEmpty()
                            : !selectedEntries().isEmpty() || !typedName().isEmpty();
    if (confirm_->isEnabled() != choice) confirm_->setEnabled(choice);
  }

  const OpenPanelRequest::Kind kind_;
  QString start_;
  bool ownWidgets_ = false;
  QListView* list_ = nullptr;
  QPointer<QItemSelectionModel> selection_;
  QPointer<QLineEdit> nameField_;
  QPointer<QPushButton> confirm_;
  QStringList chosen_;
};

class FileDialogPanels final : public OpenPanels {
 public:
  std::optional<std::vector<fs::path>> run(const OpenPanelRequest& request) override {
    OpenPanel panel(QApplication::activeWindow(), request);
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<fs::path> locations;
    for (const QString& path : panel.chosen()) {
      if (path.isEmpty()) continue;
      locations.emplace_back(QFile::encodeName(QDir::cleanPath(path)).toStdString());
    }
    // A chooser that confirms without a location chose nothing.
    if (locations.empty()) return std::nullopt;
    return locations;
  }
};

}  // namespace

std::unique_ptr<OpenPanels> makeFileDialogPanels() { return std::make_unique<FileDialogPanels>(); }

}  // namespace orbisk::app
