#pragma once

#include <QTimer>
#include <QWidget>

namespace orbisk::app {

// A small spinning arc that says "working on it" where no progress can be measured. It turns
// only while visible, so a hidden spinner costs nothing.
class BusySpinner : public QWidget {
  Q_OBJECT

 public:
  explicit BusySpinner(QWidget* parent = nullptr);

  QSize sizeHint() const override { return {16, 16}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace orbisk::app
