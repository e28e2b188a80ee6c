#pragma once

#include <QSlider>

namespace orbisk::app {

// A horizontal slider drawn to match the window: a thin track, filled in apricot up to a round
// knob. Input, keys and accessibility are QSlider's own; only the look changes.
class SlimSlider : public QSlider {
  Q_OBJECT

 public:
  explicit SlimSlider(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orbisk::app
