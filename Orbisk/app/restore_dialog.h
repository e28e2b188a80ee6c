#pragma once

#include <filesystem>
#include <vector>

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace orbisk::app {

class RestoreRun;

// "Restore Originals": runs one RestoreRun over the photos and folders the user chose and shows
// each photo's outcome as it comes (its name, and the result's own text below it; restored photos
// in the window's text colour, photos left as they were dimmed, failures in orange), the progress
// while it runs and a summary at the end ("3 restored · 1 without a backup"). "Stop" stops the
// run between two steps; once it has ended the button reads "Close". Closing the dialog during the
// run stops it first and closes when it has ended. GUI thread only.
class RestoreDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RestoreDialog(QWidget* parent = nullptr);
  ~RestoreDialog() override;

  // Starts the restore over `locations`; once per dialog.
  void start(const std::vector<std::filesystem::path>& locations);

  RestoreRun* run() const { return run_; }
  QLabel* statusLabel() const { return status_; }
  QListWidget* resultsList() const { return list_; }
  QPushButton* button() const { return button_; }

 public slots:
  void reject() override;

 private:
  void addResult();
  void runFinished();
  QString summary() const;

  RestoreRun* run_;
  QLabel* status_;
  QListWidget* list_;
  QPushButton* button_;
  bool closeWhenDone_ = false;
};

}  // namespace orbisk::app
