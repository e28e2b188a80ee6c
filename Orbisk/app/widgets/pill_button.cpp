/*
 * Draws a capsule button over QAbstractButton, which supplies the clicks, keys and pressed state.
 * sizeHint() and paintEvent() each add up symbol, gap and text, so a change to that arrangement
 * has to be made in both.
 */
#include "Orbisk/app/widgets/pill_button.h"

#include <QPainter>
#include <QPainterPath>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app {

namespace {
constexpr int kHeight = 38;
constexpr int kHorizontalPadding = 18;
constexpr int kSymbolSize = 13;
constexpr int kSymbolGap = 6;
}  // namespace

PillButton::PillButton(Symbol symbol, const QString& text, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setText(text);
  setFont(batch_style::font(12, QFont::DemiBold));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Has Qt repaint the button when the pointer enters or leaves, which the hover fill depends on.
  setAttribute(Qt::WA_Hover);
}

QSize PillButton::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(text());
  // A text 60 wide gives 36 + 13 + 6 + 60 = 115.
  return {kHorizontalPadding * 2 + kSymbolSize + kSymbolGap + textWidth, kHeight};
}

// The whole rectangle takes clicks, including the corners outside the capsule.
bool PillButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = QRectF(rect()).adjusted(1, 0, -1, 0);
  const qreal radius = capsule.height() / 2;

  QColor fill = batch_style::apricot();
  // The order matters: a disabled button shows neither press nor hover, and a press wins over the
  // hover that usually comes with it.
  if (!isEnabled()) fill.setAlphaF(0.35);
  else if (isDown()) fill = fill.darker(112);
  else if (underMouse()) fill = fill.lighter(106);
  QPainterPath path;
  path.addRoundedRect(capsule, radius, radius);
  painter.fillPath(path, fill);

  if (hasFocus()) {
    painter.setPen(QPen(batch_style::white(0.85), 1.5));
    // Inset and radius shrink by the same 1.25, which keeps the ring parallel to the capsule's
    // edge.
    painter.drawRoundedRect(capsule.adjusted(1.25, 1.25, -1.25, -1.25), radius - 1.25, radius - 1.25);
  }

  const QColor ink = batch_style::backdrop();
  const int textWidth = fontMetrics().horizontalAdvance(text());
  const int contentWidth = kSymbolSize + kSymbolGap + textWidth;
  // Symbol and text are centred as one block: in a width of 115 with text 60 wide, x is 18, the
  // horizontal padding.
  const int x = (width() - contentWidth) / 2;
  painter.drawPixmap(QPoint(x, (height() - kSymbolSize) / 2),
                     symbolPixmap(symbol_, kSymbolSize, ink, devicePixelRatioF()));
  painter.setPen(ink);
  painter.drawText(QRect(x + kSymbolSize + kSymbolGap, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
}

}  // namespace orbisk::app
