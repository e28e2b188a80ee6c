#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace orbisk::app {

class AppModel;
class ElidedLabel;
class EnhancementControls;
class SegmentedControl;

// The settings of the next run, in two panels side by side: where results go (with the export
// folder) and how they are compressed on the left, the enhancements on the right. Every control
// writes straight into the model; the window disables the whole view during a run.
class ProcessingOptionsView : public QWidget {
  Q_OBJECT

 public:
  explicit ProcessingOptionsView(AppModel& model, QWidget* parent = nullptr);

  QRadioButton* outputButton(int index) const;
  QWidget* exportFolderRow() const { return exportRow_; }
  ElidedLabel* exportFolderLabel() const { return exportPath_; }
  QPushButton* chooseFolderButton() const { return choose_; }
  QLabel* outputExplanation() const { return outputExplanation_; }
  SegmentedControl* compressionControl() const { return compression_; }
  QLabel* compressionDetail() const { return compressionDetail_; }
  QPushButton* previewButton() const { return preview_; }
  EnhancementControls* enhancementControls() const { return enhancements_; }
  QLabel* enhancementExplanation() const { return enhancementExplanation_; }

 signals:
  // "Preview…": the window opens the preview screen.
  void showPreview();

 private:
  void refresh();

  AppModel& model_;
  QButtonGroup* outputGroup_;
  QWidget* exportRow_;
  ElidedLabel* exportPath_;
  QPushButton* choose_;
  QLabel* outputExplanation_;
  SegmentedControl* compression_;
  QLabel* compressionDetail_;
  QPushButton* preview_;
  EnhancementControls* enhancements_;
  QLabel* enhancementExplanation_;
};

}  // namespace orbisk::app
