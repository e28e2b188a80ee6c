/*
 * Paints a symbol and a line of text side by side in one colour. Setters that change the room
 * needed call updateGeometry, so a layout asks sizeHint again, and then update to repaint; a new
 * symbol or colour only repaints. sizeHint and paintEvent both take the symbol's edge from
 * symbolSize, so the room asked for matches what is drawn.
 */
#include "Orbisk/app/widgets/symbol_label.h"

#include <QPainter>

#include "Orbisk/app/style/theme.h"

namespace orbisk::app {

SymbolLabel::SymbolLabel(Symbol symbol, const QString& text, QWidget* parent)
    : QWidget(parent), symbol_(symbol), text_(text) {
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void SymbolLabel::setSymbol(Symbol symbol) {
  symbol_ = symbol;
  update();
}

void SymbolLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SymbolLabel::setSymbolSize(int size) {
  symbolSize_ = size;
  updateGeometry();
  update();
}

void SymbolLabel::setGap(int gap) {
  gap_ = gap;
  updateGeometry();
  update();
}

int SymbolLabel::symbolSize() const {
  // Zero or less means no size was set; a cap height of 9 then gives 13.
  return symbolSize_ > 0 ? symbolSize_ : fontMetrics().capHeight() + 4;
}

QSize SymbolLabel::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  // A symbol of 16, a gap of 5 and text 80 wide give 102, which leaves paintEvent 81 for the text:
  // one spare, so it is not elided.
  return {symbolSize() + gap_ + metrics.horizontalAdvance(text_) + 1, std::max(metrics.height(), symbolSize())};
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = isEnabled() ? color_ : theme::disabled(color_);
  const int size = symbolSize();
  painter.drawPixmap(QPoint(0, (height() - size) / 2), symbolPixmap(symbol_, size, color, devicePixelRatioF()));
  painter.setPen(color);
  const QRect textRect(size + gap_, 0, width() - size - gap_, height());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
}

}  // namespace orbisk::app
