/*
 * Keeps a strength as a fraction beside a slider that counts in whole steps. A move of the slider
 * is turned into a fraction, shown and emitted; setValue() goes the other way with the slider's
 * signals blocked.
 */
#include "Orbisk/app/widgets/strength_slider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/batch/batch_texts.h"
#include "Orbisk/app/widgets/slim_slider.h"

namespace orbisk::app {

namespace bs = batch_style;

StrengthSlider::StrengthSlider(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  title_ = new QLabel(title, this);
  title_->setFont(bs::font(12, QFont::Medium));
  row->addWidget(title_);
  row->addStretch(1);
  valueText_ = new QLabel(this);
  valueText_->setFont(bs::font(11));
  bs::setTextColor(valueText_, bs::secondaryText());
  valueText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(valueText_);
  column->addLayout(row);

  slider_ = new SlimSlider(this);
  slider_->setRange(0, kSteps);
  slider_->setSingleStep(1);
  // A page step of 4 moves the strength by 0.2.
  slider_->setPageStep(4);
  slider_->setAccessibleName(title);
  column->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this, [this](int step) {
    // Step 7 of 20 gives 0.35.
    value_ = step / static_cast<double>(kSteps);
    valueText_->setText(batch_texts::strengthValueText(value_));
    emit valueEdited(value_);
  });
  // Fills the value text, which the slider, already at 0, would not trigger.
  setValue(0.0);
}

void StrengthSlider::setTitle(const QString& title) {
  title_->setText(title);
  slider_->setAccessibleName(title);
}

QString StrengthSlider::title() const { return title_->text(); }

void StrengthSlider::setValue(double value) {
  // Stored as given, so value() can return 1.7 while the slider sits at step 20.
  value_ = value;
  valueText_->setText(batch_texts::strengthValueText(value));
  // NaN and infinities put the slider at 0, since they have no step to round to.
  const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  // Unblocked, the slider would write its rounded step back and emit valueEdited: 0.37 lands on
  // step 7 and would turn into 0.35.
  const QSignalBlocker blocker(slider_);
  slider_->setValue(static_cast<int>(std::lround(clamped * kSteps)));
}

}  // namespace orbisk::app
