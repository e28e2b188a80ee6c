#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "Orbisk/app/about_dialog.h"
#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/keyboard_shortcuts_dialog.h"
#include "Orbisk/app/restore_dialog.h"

class QAction;

namespace orbisk::app {

// The application's one window: titled "Orbisk", with the system's own title bar, the window
// content, the File menu ("Compress Photos…" Ctrl+O, "Compress a Folder…" Ctrl+Shift+O,
// "Restore Originals…", "Restore Originals in a Folder…", Quit Ctrl+Q) and the Help menu
// ("Keyboard Shortcuts" Ctrl+?, "About Orbisk", each a dialog of its own that stays open beside
// the window). The restore commands ask for photos or for a folder and show their restore in a
// dialog (RestoreDialog) modal to the window; like compressing, they are unavailable during a run.
//
// Files opened or dropped during a run are kept by the model; when the run ends the window asks
// whether to compress them now (a dialog modal to the window).
//
// Closing it quits the application. While a run or a restore is in progress, closing (or Quit, or a
// termination signal routed here) cancels the run, leaves the window up showing
// "Stopping safely…", checks every 100 ms and closes once the run has finished; the GUI thread
// never waits on the run.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kQuitCheckMilliseconds = 100;

  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

  QAction* compressAction() const { return compressAction_; }
  QAction* compressFolderAction() const { return compressFolderAction_; }
  QAction* restoreAction() const { return restoreAction_; }
  QAction* restoreFolderAction() const { return restoreFolderAction_; }
  QAction* quitAction() const { return quitAction_; }
  QAction* keyboardShortcutsAction() const { return shortcutsAction_; }
  QAction* aboutAction() const { return aboutAction_; }
  // The Help menu's dialogs while they are open.
  KeyboardShortcutsDialog* keyboardShortcutsDialog() const { return shortcutsDialog_; }
  AboutDialog* aboutDialog() const { return aboutDialog_; }
  // The restore dialog while it is open.
  RestoreDialog* restoreDialog() const { return restoreDialog_; }
  // The question about files that arrived during the last run, while it is shown.
  QMessageBox* arrivedOfferBox() const { return arrivedOfferBox_; }
  // Shows the window in front, with the activation token of the launch that asked for it (may be
  // empty); a panel the window waits on is put in front of it.
  void bringToFront(const QString& activationToken);
  // True once a quit waits for the run in progress to stop.
  bool isQuitPending() const { return quitPending_; }

 signals:
  // The window's content appeared (each time the window is shown).
  void contentAppeared();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void checkQuit();
  // Asks whether to compress what arrived during the run that ended ("Compress" or "Not Now");
  // never while quitting.
  void refreshArrivedOffer();
  // Asks for photos (or a folder) and restores their originals.
  void restoreOriginals(bool folder);
  template <class Dialog>
  void showDialog(QPointer<Dialog>& dialog);
  bool isBusy() const;

  QPointer<AppModel> model_;
  QAction* compressAction_ = nullptr;
  QAction* compressFolderAction_ = nullptr;
  QAction* restoreAction_ = nullptr;
  QAction* restoreFolderAction_ = nullptr;
  QAction* quitAction_ = nullptr;
  QAction* shortcutsAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QPointer<KeyboardShortcutsDialog> shortcutsDialog_;
  QPointer<AboutDialog> aboutDialog_;
  QPointer<RestoreDialog> restoreDialog_;
  QPointer<QMessageBox> arrivedOfferBox_;
  QTimer quitCheck_;
  bool quitPending_ = false;
};

}  // namespace orbisk::app
