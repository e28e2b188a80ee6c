#pragma once

#include <QWidget>

#include <optional>

#include "OrbiskCore/model/noise_estimate.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orbisk::app {

class AppModel;
class StrengthSlider;

// The enhancement settings: automatic noise reduction, the noise and sharpening strengths with
// the noise advice, and "Reset". Every edit goes straight to the model (which stores it); every
// model change is shown at once. The whole view is disabled in Lossless mode.
//
// In the options panel (`inPreview` false) the advice follows the model's preview estimate; the
// preview screen (`inPreview` true) passes its own photo's estimate with setEstimate() and the
// view leaves out the hint about Preview.
class EnhancementControls : public QWidget {
  Q_OBJECT

 public:
  EnhancementControls(AppModel& model, bool inPreview, QWidget* parent = nullptr);

  void setEstimate(std::optional<NoiseEstimate> estimate);
  const std::optional<NoiseEstimate>& estimate() const { return estimate_; }

  QCheckBox* autoCheckBox() const { return auto_; }
  StrengthSlider* noiseSlider() const { return noise_; }
  StrengthSlider* sharpeningSlider() const { return sharpening_; }
  QLabel* adviceLabel() const { return advice_; }
  QLabel* previewHintLabel() const { return hint_; }
  QPushButton* resetButton() const { return reset_; }

 private:
  void refresh();

  AppModel& model_;
  bool inPreview_;
  std::optional<NoiseEstimate> estimate_;
  QCheckBox* auto_;
  StrengthSlider* noise_;
  QLabel* advice_;
  StrengthSlider* sharpening_;
  QLabel* hint_ = nullptr;
  QPushButton* reset_;
};

}  // namespace orbisk::app
