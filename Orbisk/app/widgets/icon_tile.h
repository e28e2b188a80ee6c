#pragma once

#include <QWidget>

#include "Orbisk/app/widgets/symbols.h"

namespace orbisk::app {

// The drop card's 68 × 68 tile: a rounded square in faint apricot with one large symbol.
class IconTile : public QWidget {
  Q_OBJECT

 public:
  explicit IconTile(QWidget* parent = nullptr);

  Symbol symbol() const { return symbol_; }
  void setSymbol(Symbol symbol);

  QSize sizeHint() const override { return {68, 68}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol symbol_ = Symbol::photoOnRectangleAngled;
};

}  // namespace orbisk::app
