#pragma once

#include <filesystem>
#include <functional>

#include <QPointer>
#include <QWidget>

#include "Orbisk/app/widgets/busy_spinner.h"
#include "Orbisk/app/preview/preview_controller.h"
#include "Orbisk/app/preview/preview_position.h"

class QLabel;
class QPushButton;

namespace orbisk::app {

class AppModel;
class DisclosureGroup;
class ElidedLabel;
class EnhancementControls;
class PreviewCanvas;
class SegmentedControl;

// The preview screen: one photo before and after the enhancements, side by side at one shared
// zoom and position, with the enhancement controls to adjust while watching, and "Compress this
// photo" to process just this one. It takes the window's place while a photo is previewed; a
// screen is made for one photo and starts loading it at once (another photo gets a new screen).
// Destroying it cancels its loading and enhancement, and their results are dropped.
//
// `choosePhoto` lets the user pick another photo, `close` leaves the screen (Back, Escape). Ctrl+Plus
// (or Ctrl+=) and Ctrl+Minus zoom both panes a step in and out, Ctrl+0 fits the photo, Ctrl+1 shows
// it at 100%.
// Reads the model's settings, run state and output mode; writes only the preview's noise
// estimate and whether the enhancement controls are expanded. GUI thread only.
class EnhancementPreviewView : public QWidget {
  Q_OBJECT

 public:
  EnhancementPreviewView(AppModel& model, std::filesystem::path photo, std::function<void()> choosePhoto,
                         std::function<void()> close, QWidget* parent = nullptr);
  ~EnhancementPreviewView() override;

  const std::filesystem::path& photo() const { return photo_; }
  const PreviewController& controller() const { return controller_; }
  PreviewPosition& position() { return position_; }

  // The screen's parts, for tests and screenshots.
  QPushButton* backButton() const { return back_; }
  ElidedLabel* nameLabel() const { return name_; }
  QLabel* sizeLabel() const { return size_; }
  QPushButton* choosePhotoButton() const { return choose_; }
  QPushButton* fullScreenButton() const { return fullScreen_; }
  SegmentedControl* zoomControl() const { return zoom_; }
  QPushButton* centerButton() const { return center_; }
  QWidget* progressIndicator() const { return spinner_; }
  QLabel* progressLabel() const { return progress_; }
  QLabel* originalTitle() const { return originalTitle_; }
  QLabel* enhancedTitle() const { return enhancedTitle_; }
  PreviewCanvas* originalCanvas() const { return original_; }
  PreviewCanvas* enhancedCanvas() const { return enhanced_; }
  QLabel* messageIcon() const { return messageIcon_; }
  QLabel* messageLabel() const { return message_; }
  DisclosureGroup* enhancementsGroup() const { return group_; }
  EnhancementControls* enhancementControls() const { return controls_; }
  QLabel* outputTitle() const { return outputTitle_; }
  QLabel* outputDetail() const { return outputDetail_; }
  QPushButton* compressButton() const { return compress_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void settingsChanged();
  void loadFinished();
  void refresh();
  void refreshFullScreen();
  void toggleFullScreen();

  AppModel& model_;
  std::filesystem::path photo_;
  std::function<void()> choosePhoto_;
  std::function<void()> close_;
  PreviewPosition position_;
  PreviewController controller_;
  QPointer<QWidget> watchedWindow_;

  QPushButton* back_;
  ElidedLabel* name_;
  QLabel* sizeDot_;
  QLabel* size_;
  QPushButton* choose_;
  QPushButton* fullScreen_;
  SegmentedControl* zoom_;
  QPushButton* center_;
  BusySpinner* spinner_;
  QLabel* progress_;
  QLabel* originalTitle_;
  QLabel* enhancedTitle_;
  PreviewCanvas* original_;
  PreviewCanvas* enhanced_;
  QLabel* messageIcon_;
  QLabel* message_;
  EnhancementControls* controls_;
  DisclosureGroup* group_;
  QWidget* groupDivider_;
  QLabel* outputTitle_;
  QLabel* outputDetail_;
  QPushButton* compress_;
};

}  // namespace orbisk::app
