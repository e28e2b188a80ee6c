#include "Orbisk/app/main_window.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QWidget>

#include "Orbisk/app/about_dialog.h"
#include "Orbisk/app/batch/batch_texts.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/keyboard_shortcuts_dialog.h"
#include "Orbisk/app/restore_dialog.h"
#include "Orbisk/app/run/restore_run.h"
#include "Orbisk/app/shortcuts.h"
#include "Orbisk/app/style/theme.h"

namespace orbisk::app {
namespace {

// A message box chooses its width from its label's minimum width, measured without wrapping: a
// minimum narrower than the text cuts the text off, and on a small screen it wraps the text onto
// short lines. A label at least as wide as the question on one line shows it whole on any screen.
void keepOnOneLine(QMessageBox& box, const QString& question) {
  if (auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    text->setMinimumWidth(text->fontMetrics().horizontalAdvance(question));
  }
}

}  // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(&model) {
  setWindowTitle(QStringLiteral("Orbisk"));
  // No minimum of its own: the layout's is the content's minimum plus the menu bar, so the content
  // (and its footer) is never squeezed below its own.
  setCentralWidget(new ContentView(model, this));

  // A desktop's own chooser picks either files or a folder, so each has a command of its own.
  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  compressAction_ = fileMenu->addAction(QStringLiteral("Compress Photos…"));
  compressAction_->setShortcut(shortcuts::compressPhotos());
  connect(compressAction_, &QAction::triggered, this, [this] {
    if (model_) model_->chooseFiles();
  });
  compressFolderAction_ = fileMenu->addAction(QStringLiteral("Compress a Folder…"));
  compressFolderAction_->setShortcut(shortcuts::compressFolder());
  connect(compressFolderAction_, &QAction::triggered, this, [this] {
    if (model_) model_->chooseFolder();
  });
  fileMenu->addSeparator();
  restoreAction_ = fileMenu->addAction(QStringLiteral("Restore Originals…"));
  connect(restoreAction_, &QAction::triggered, this, [this] { restoreOriginals(false); });
  restoreFolderAction_ = fileMenu->addAction(QStringLiteral("Restore Originals in a Folder…"));
  connect(restoreFolderAction_, &QAction::triggered, this, [this] { restoreOriginals(true); });
  const auto enableCommands = [this] {
    if (!model_) return;
    for (QAction* action : {compressAction_, compressFolderAction_, restoreAction_, restoreFolderAction_})
      action->setEnabled(!model_->isRunning());
  };
  enableCommands();
  connect(&model, &AppModel::isRunningChanged, this, enableCommands);
  fileMenu->addSeparator();
  quitAction_ = fileMenu->addAction(QStringLiteral("&Quit"));
  quitAction_->setShortcut(shortcuts::quit());
  quitAction_->setMenuRole(QAction::QuitRole);
  connect(quitAction_, &QAction::triggered, this, &QWidget::close);

  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  shortcutsAction_ = helpMenu->addAction(QStringLiteral("Keyboard Shortcuts"));
  shortcutsAction_->setShortcut(shortcuts::keyboardShortcuts());
  connect(shortcutsAction_, &QAction::triggered, this, [this] { showDialog(shortcutsDialog_); });
  aboutAction_ = helpMenu->addAction(QStringLiteral("About Orbisk"));
  aboutAction_->setMenuRole(QAction::AboutRole);
  connect(aboutAction_, &QAction::triggered, this, [this] { showDialog(aboutDialog_); });

  resize(theme::kContentDefaultSize + QSize(0, menuBar()->sizeHint().height()));

  connect(&model, &AppModel::arrivedOfferChanged, this, &MainWindow::refreshArrivedOffer);

  quitCheck_.setInterval(kQuitCheckMilliseconds);
  connect(&quitCheck_, &QTimer::timeout, this, &MainWindow::checkQuit);
}

void MainWindow::bringToFront(const QString& activationToken) {
  if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // Also where no window manager keeps a modal panel above the window it belongs to.
  if (QWidget* panel = QApplication::activeModalWidget(); panel && panel != this) {
    panel->raise();
    panel->activateWindow();
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) emit contentAppeared();
}

void MainWindow::restoreOriginals(bool folder) {
  if (!model_ || restoreDialog_) return;
  const auto locations = folder ? model_->chooseRestoreFolder() : model_->chooseRestorePhotos();
  if (!locations || restoreDialog_) return;
  restoreDialog_ = new RestoreDialog(this);
  restoreDialog_->setAttribute(Qt::WA_DeleteOnClose);
  restoreDialog_->setWindowModality(Qt::WindowModal);
  restoreDialog_->start(*locations);
  restoreDialog_->open();
}

template <class Dialog>
void MainWindow::showDialog(QPointer<Dialog>& dialog) {
  // One of each: asking again brings the open one to the front.
  if (!dialog) {
    dialog = new Dialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void MainWindow::refreshArrivedOffer() {
  if (!model_) return;
  const auto& offered = model_->arrivedOffer();
  if (offered.empty() || quitPending_) {
    if (arrivedOfferBox_) arrivedOfferBox_->close();
    return;
  }
  int folders = 0;
  for (const auto& location : offered) {
    std::error_code error;
    if (std::filesystem::is_directory(location, error)) ++folders;
  }
  const QString question =
      batch_texts::arrivedOfferText(static_cast<int>(offered.size()) - folders, folders);
  if (arrivedOfferBox_) {
    keepOnOneLine(*arrivedOfferBox_, question);
    arrivedOfferBox_->setText(question);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Orbisk"), question, QMessageBox::NoButton, this);
  QPushButton* compress = box->addButton(QStringLiteral("Compress"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
  box->setDefaultButton(compress);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  keepOnOneLine(*box, question);
  arrivedOfferBox_ = box;
  // However the box goes away (either button, Escape, closing it), the offer is answered once.
  connect(box, &QDialog::finished, this, [this, box, compress] {
    if (arrivedOfferBox_ == box) arrivedOfferBox_ = nullptr;
    if (!model_) return;
    if (box->clickedButton() == compress) model_->acceptArrivedOffer();
    else model_->declineArrivedOffer();
  });
  box->open();
}

bool MainWindow::isBusy() const {
  return (model_ && model_->isRunning()) || (restoreDialog_ && restoreDialog_->run()->isRunning());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!isBusy()) {
    quitCheck_.stop();
    event->accept();
    return;
  }
  event->ignore();
  if (quitPending_) return;
  quitPending_ = true;
  if (arrivedOfferBox_) arrivedOfferBox_->close();
  if (model_ && model_->isRunning()) model_->cancel();
  if (restoreDialog_) restoreDialog_->run()->cancel();
  quitCheck_.start();
}

void MainWindow::checkQuit() {
  if (isBusy()) return;
  quitCheck_.stop();
  close();
}

}  // namespace orbisk::app
