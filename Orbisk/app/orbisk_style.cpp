/*
 * Draws radio buttons and check boxes as thin translucent shapes and leaves every other primitive
 * to the Fusion style it wraps. The option's state flags choose the colours, its rectangle gives
 * the square, and the ring, fill and mark are painted from these. No state is kept between calls,
 * so each repaint depends only on what it is given.
 */
#include "Orbisk/app/orbisk_style.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "Orbisk/app/theme.h"

namespace orbisk::app {

namespace {

struct IndicatorColors {
  QColor ring;
  QColor fill;
  QColor mark;  // the dot or the tick
};

IndicatorColors indicatorColors(const QStyleOption& option) {
  const bool enabled = option.state & QStyle::State_Enabled;
  // A partly checked box counts as on; otherwise its dash would be painted in the transparent mark
  // colour and not show.
  const bool on = option.state & (QStyle::State_On | QStyle::State_NoChange);
  const bool hovered = enabled && (option.state & QStyle::State_MouseOver);
  const bool pressed = enabled && (option.state & QStyle::State_Sunken);
  IndicatorColors colors;
  if (on) {
    colors.ring = theme::apricot(enabled ? 1.0 : 0.35);
    colors.fill = theme::apricot(enabled ? (pressed ? 0.28 : 0.16) : 0.06);
    colors.mark = theme::apricot(enabled ? 1.0 : 0.35);
  } else {
    colors.ring = theme::white(!enabled ? 0.18 : hovered ? 0.7 : 0.5);
    colors.fill = theme::white(pressed ? 0.12 : 0.05);
    colors.mark = Qt::transparent;
  }
  return colors;
}

// The largest centred square of `rect`, inset by half a line so the ring stays sharp.
QRectF indicatorSquare(const QRect& rect, qreal lineWidth) {
  // A 20 by 16 rectangle gives a side of 16; with a 1.2 line each edge moves in by 0.6, leaving
  // 14.8, and the outer half of the pen fills it back to 16.
  const qreal side = std::min(rect.width(), rect.height());
  QRectF square(0, 0, side, side);
  square.moveCenter(QRectF(rect).center());
  return square.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
}

}  // namespace

// The proxy takes ownership of the Fusion style, so nothing else has to delete it.
OrbiskStyle::OrbiskStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void OrbiskStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  if (element != PE_IndicatorRadioButton && element != PE_IndicatorCheckBox) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  constexpr qreal kLine = 1.2;
  const IndicatorColors colors = indicatorColors(*option);
  const QRectF square = indicatorSquare(option->rect, kLine);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(colors.ring, kLine));
  painter->setBrush(colors.fill);
  if (element == PE_IndicatorRadioButton) {
    painter->drawEllipse(square);
    if (option->state & State_On) {
      // The dot scales with the ring: a 14.8 square gives a diameter of about 6.8.
      const qreal dot = square.width() * 0.46;
      painter->setPen(Qt::NoPen);
      painter->setBrush(colors.mark);
      painter->drawEllipse(square.center(), dot / 2, dot / 2);
    }
  } else {
    painter->drawRoundedRect(square, 3, 3);
    const qreal s = square.width();
    const QPointF o = square.topLeft();
    painter->setPen(QPen(colors.mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    // The partly checked state draws a level dash across the middle; the tick is left for a box
    // that is fully on, and an unchecked one gets no mark.
    if (option->state & State_NoChange) {
      painter->drawLine(QPointF(o.x() + s * 0.28, o.y() + s * 0.5), QPointF(o.x() + s * 0.72, o.y() + s * 0.5));
    } else if (option->state & State_On) {
      QPainterPath tick;
      tick.moveTo(o.x() + s * 0.25, o.y() + s * 0.52);
      tick.lineTo(o.x() + s * 0.43, o.y() + s * 0.7);
      tick.lineTo(o.x() + s * 0.76, o.y() + s * 0.32);
      painter->drawPath(tick);
    }
  }
  painter->restore();
}

}  // namespace orbisk::app
