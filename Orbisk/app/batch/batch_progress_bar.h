#pragma once

#include <QProgressBar>
#include <QVariantAnimation>

namespace orbisk::app {

// A thin apricot bar on a faint track. A range of 0…0 makes it indeterminate: a short segment
// sweeps across while it is shown. Keeps QProgressBar's value and accessibility.
class BatchProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit BatchProgressBar(QWidget* parent = nullptr);

  bool isIndeterminate() const { return minimum() == 0 && maximum() == 0; }
  void setIndeterminate(bool indeterminate);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateSweep();

  QVariantAnimation sweep_;
};

}  // namespace orbisk::app
