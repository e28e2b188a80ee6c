#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace orbisk::app {

// One labelled strength: the title and the value text ("Off", "35%") over a slider from 0 to 1
// in steps of 0.05. The slider works in whole steps (0…20); each step the user moves through is
// reported at once as a fraction.
class StrengthSlider : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSteps = 20;

  explicit StrengthSlider(const QString& title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  // Shows a stored strength: the text tells its own percentage (a stored 1.7 reads "170%"), the
  // slider sits at the nearest step within 0…1. Emits nothing.
  void setValue(double value);
  double value() const { return value_; }

  QLabel* titleLabel() const { return title_; }
  QLabel* valueLabel() const { return valueText_; }
  QSlider* slider() const { return slider_; }

 signals:
  // The user moved the slider to `value` (a multiple of 0.05).
  void valueEdited(double value);

 private:
  double value_ = 0.0;
  QLabel* title_;
  QLabel* valueText_;
  QSlider* slider_;
};

}  // namespace orbisk::app
