/*
 * Builds the enhancement settings panel and keeps it in step with AppModel. An edit goes from a
 * widget straight into the model, whose change signals come back to refresh(), which rewrites the
 * widgets from the model's values. The settings themselves thus live in the model; what the panel
 * keeps is the noise estimate behind the advice, fed either by the model's signal or through
 * setEstimate().
 */
#include "Orbisk/app/preview/enhancement_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/batch/batch_texts.h"
#include "Orbisk/app/widgets/strength_slider.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

QLabel* secondaryLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(bs::font(pixelSize));
  label->setWordWrap(true);
  // Plain text keeps Qt from guessing at rich text, so a < or & in a message shows as written.
  label->setTextFormat(Qt::PlainText);
  bs::setTextColor(label, bs::secondaryText());
  return label;
}

}  // namespace

EnhancementControls::EnhancementControls(AppModel& model, bool inPreview, QWidget* parent)
    : QWidget(parent), model_(model), inPreview_(inPreview) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto_ = new QCheckBox(tr("Auto noise reduction"), this);
  auto_->setFont(bs::font(12));
  // As tall as its text: the style's extra room for a focus frame would push the panel taller
  // than the window shows at its default size.
  auto_->setFixedHeight(16);
  auto_->setToolTip(
      tr("Estimate each photo separately and apply no more than your maximum. Turn off to set a fixed strength."));
  column->addWidget(auto_);

  noise_ = new StrengthSlider(tr("Maximum noise reduction"), this);
  column->addWidget(noise_);

  advice_ = secondaryLabel(QString(), 10, this);
  advice_->setToolTip(
      tr("Suggestions are approximate. Texture can resemble noise; inspect full-resolution detail in Preview."));
  column->addWidget(advice_);

  sharpening_ = new StrengthSlider(tr("Sharpening"), this);
  column->addWidget(sharpening_);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // hint_ stays null in the preview, so callers of previewHintLabel() must allow for that; the
  // stretch takes its place and keeps Reset at the far edge.
  if (!inPreview_) {
    hint_ = secondaryLabel(tr("Use Preview to check fine detail before processing."), 11, this);
    row->addWidget(hint_, 1);
  } else {
    row->addStretch(1);
  }
  reset_ = new QPushButton(tr("Reset"), this);
  reset_->setFont(bs::font(11));
  reset_->setFixedHeight(18);
  row->addWidget(reset_, 0, Qt::AlignVCenter);
  column->addLayout(row);

  connect(auto_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutoNoiseReduction(on); });
  connect(noise_, &StrengthSlider::valueEdited, this, [this](double value) { model_.setNoiseReduction(value); });
  connect(sharpening_, &StrengthSlider::valueEdited, this, [this](double value) { model_.setSharpening(value); });
  connect(reset_, &QPushButton::clicked, this, [this] {
    // Just the two strengths go back to zero; the automatic switch keeps its state. The sliders
    // follow through the model's signals.
    model_.setNoiseReduction(0.0);
    model_.setSharpening(0.0);
  });

  for (auto signal : {&AppModel::autoNoiseReductionChanged, &AppModel::noiseReductionChanged,
                      &AppModel::sharpeningChanged, &AppModel::compressionChanged})
    connect(&model_, signal, this, &EnhancementControls::refresh);
  if (!inPreview_) {
    connect(&model_, &AppModel::previewNoiseEstimateChanged, this,
            [this] { setEstimate(model_.previewNoiseEstimate()); });
    // The signal reports later changes, so an estimate that already exists has to be fetched here.
    estimate_ = model_.previewNoiseEstimate();
  }
  refresh();
}

void EnhancementControls::setEstimate(std::optional<NoiseEstimate> estimate) {
  estimate_ = std::move(estimate);
  refresh();
}

void EnhancementControls::refresh() {
  const bool automatic = model_.autoNoiseReduction();
  if (auto_->isChecked() != automatic) {
    // Without the blocker, setChecked() would emit toggled and write the value just read back into
    // the model.
    const QSignalBlocker blocker(auto_);
    auto_->setChecked(automatic);
  }
  noise_->setTitle(automatic ? tr("Maximum noise reduction") : tr("Noise reduction"));
  noise_->setValue(model_.noiseReduction());
  sharpening_->setValue(model_.sharpening());
  advice_->setVisible(automatic);
  // The advice depends on both the estimate and the strength, so it is rewritten on each refresh,
  // even while hidden.
  advice_->setText(batch_texts::noiseAdvice(estimate_, model_.noiseReduction()));
  const EnhancementOptions clamped = model_.enhancements();
  reset_->setEnabled(clamped.noiseReduction() > 0 || clamped.sharpening() > 0);
  setEnabled(model_.compression() != CompressionMode::lossless);
}

}  // namespace orbisk::app
