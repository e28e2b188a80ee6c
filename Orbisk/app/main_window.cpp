#include "Orbisk/app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QShowEvent>
#include <QWidget>

#include "Orbisk/app/content_view.h"
#include "Orbisk/app/restore_dialog.h"
#include "Orbisk/app/restore_run.h"
#include "Orbisk/app/theme.h"

namespace orbisk::app {
MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(&model) {
  setWindowTitle(QStringLiteral("Orbisk"));
  resize(theme::kWindowDefaultSize);
  // No minimum of its own: the layout's is the content's minimum plus the menu bar, so the content
  // (and its footer) is never squeezed below its own.
  setCentralWidget(new ContentView(model, this));

  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  compressAction_ = fileMenu->addAction(QStringLiteral("Compress Photos or Folders…"));
  compressAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  compressAction_->setEnabled(!model.isRunning());
  connect(compressAction_, &QAction::triggered, this, [this] {
    if (model_) model_->chooseFiles();
  });
  restoreAction_ = fileMenu->addAction(QStringLiteral("Restore Originals…"));
  restoreAction_->setEnabled(!model.isRunning());
  connect(restoreAction_, &QAction::triggered, this, &MainWindow::restoreOriginals);
  connect(&model, &AppModel::isRunningChanged, this, [this] {
    if (!model_) return;
    compressAction_->setEnabled(!model_->isRunning());
    restoreAction_->setEnabled(!model_->isRunning());
  });
  fileMenu->addSeparator();
  quitAction_ = fileMenu->addAction(QStringLiteral("&Quit"));
  // Spelled out: the desktop's standard Quit binding is empty on some platform themes.
  quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quitAction_->setMenuRole(QAction::QuitRole);
  connect(quitAction_, &QAction::triggered, this, &QWidget::close);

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

void MainWindow::restoreOriginals() {
  if (!model_ || restoreDialog_) return;
  const auto locations = model_->chooseRestoreLocations();
  if (!locations || restoreDialog_) return;
  restoreDialog_ = new RestoreDialog(this);
  restoreDialog_->setAttribute(Qt::WA_DeleteOnClose);
  restoreDialog_->setWindowModality(Qt::WindowModal);
  restoreDialog_->start(*locations);
  restoreDialog_->open();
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
