/*
 * Paints a fixed-size tile, background first and the symbol over it, and repaints when setSymbol()
 * brings a different symbol.
 */
#include "Orbisk/app/widgets/icon_tile.h"

#include <QPainter>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/widgets/continuous_corners.h"

namespace orbisk::app {

namespace {
constexpr int kTileSize = 68;
constexpr int kTileRadius = 16;
constexpr int kSymbolSize = 32;
}  // namespace

IconTile::IconTile(QWidget* parent) : QWidget(parent) {
  setFixedSize(kTileSize, kTileSize);
  setAccessibleName(QString());
}

void IconTile::setSymbol(Symbol symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(continuousRoundedRect(rect(), kTileRadius), batch_style::apricot(0.08));
  // (68 − 32) / 2 leaves 18 on each side of the symbol.
  const QPoint origin((width() - kSymbolSize) / 2, (height() - kSymbolSize) / 2);
  // The pixel ratio is read at each paint, so a repaint on a screen with another scale uses that
  // screen's ratio.
  painter.drawPixmap(origin, symbolPixmap(symbol_, kSymbolSize, batch_style::apricot(), devicePixelRatioF()));
}

}  // namespace orbisk::app
