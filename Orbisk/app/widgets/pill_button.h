#pragma once

#include <QAbstractButton>

#include "Orbisk/app/widgets/symbols.h"

namespace orbisk::app {

// The window's one prominent action: dark text and a symbol on an apricot capsule, 38 high with
// 18 on either side. Keyboard focus draws a ring around the capsule; pressing darkens it.
class PillButton : public QAbstractButton {
  Q_OBJECT

 public:
  PillButton(Symbol symbol, const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Symbol symbol_;
};

}  // namespace orbisk::app
