/*
 * Draws check boxes, radio buttons, icon labels and scroll bars by hand, changes how slider clicks
 * act, and leaves the rest to Fusion. What an override does not recognise goes to the base class.
 * Geometry and painting share one source: drawControl places the label by buttonLabelLayout, and
 * drawComplexControl takes the handle from subControlRect. The size overrides use the same
 * constants, so a new icon gap or handle minimum reaches both layout and drawing. The style keeps
 * no state between calls; hover, press and check flags arrive with the option.
 */
#include "Orbisk/app/style/orbisk_style.h"

#include <algorithm>

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

#include "Orbisk/app/style/theme.h"

namespace orbisk::app {

namespace {

// The three colours of one indicator in its current state, already dimmed when it is disabled.
struct IndicatorColors {
  QColor ring;
  QColor fill;
  QColor mark;  // the dot or the tick
};

// Picks the colours by state: checked or not first, then hover and press, and dimming last so that
// it applies to whichever set was chosen. A partly checked box (State_NoChange) counts as on.
IndicatorColors indicatorColors(const QStyleOption& option) {
  const bool enabled = option.state & QStyle::State_Enabled;
  const bool on = option.state & (QStyle::State_On | QStyle::State_NoChange);
  // Hover and press are ignored on a disabled indicator, so it does not react to the pointer.
  const bool hovered = enabled && (option.state & QStyle::State_MouseOver);
  const bool pressed = enabled && (option.state & QStyle::State_Sunken);
  IndicatorColors colors;
  if (on) {
    colors.ring = theme::apricot();
    colors.fill = theme::apricot(pressed ? 0.28 : 0.16);
    colors.mark = theme::apricot();
  } else {
    colors.ring = theme::white(hovered ? 0.7 : 0.5);
    colors.fill = theme::white(pressed ? 0.12 : 0.05);
    colors.mark = Qt::transparent;
  }
  if (!enabled) {
    colors.ring = theme::disabled(colors.ring);
    colors.fill = theme::disabled(colors.fill);
    colors.mark = theme::disabled(colors.mark);
  }
  return colors;
}

// The largest centred square of `rect`, inset by half a line so the ring stays sharp.
QRectF indicatorSquare(const QRect& rect, qreal lineWidth) {
  // A 20 by 16 rectangle with a 1.2 line gives a 16 square in the middle, then 14.8 after the
  // inset of 0.6 on each side. The pen is centred on the outline, so without the inset half of it
  // would fall outside.
  const qreal side = std::min(rect.width(), rect.height());
  QRectF square(0, 0, side, side);
  square.moveCenter(QRectF(rect).center());
  return square.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
}

// `color` laid over `back`, as an opaque colour.
QColor over(const QColor& back, const QColor& color, qreal alpha) {
  // The colour's own alpha and `alpha` multiply: 0.5 and 0.4 give 0.2, so a fifth of the result
  // comes from `color` and the rest from `back`. The alpha of `back` is ignored.
  const qreal a = color.alphaF() * alpha;
  return QColor::fromRgbF(float(color.redF() * a + back.redF() * (1 - a)),
                          float(color.greenF() * a + back.greenF() * (1 - a)),
                          float(color.blueF() * a + back.blueF() * (1 - a)));
}

}  // namespace

// Works in left-to-right coordinates and mirrors at the end. In an area 120 wide with a 16 icon
// and a 57 text, the pair takes 16 + 7 + 57 = 80, so the icon starts at 20 and the text at 43. At
// a width of 60 the start would be -10 and is held at 0, leaving the text 37.
OrbiskStyle::ButtonLabelLayout OrbiskStyle::buttonLabelLayout(const QStyleOptionButton& option) {
  const QRect& area = option.rect;
  if (option.icon.isNull() || option.text.isEmpty()) return {QRect(), area};
  const int textWidth =
      option.fontMetrics.boundingRect(area, Qt::AlignCenter | Qt::TextShowMnemonic, option.text).width();
  const QSize icon = option.iconSize;
  // Icon and text centred together; when the button is too narrow the icon keeps its place at
  // the leading edge and the text gives way.
  const int left = std::max(area.x(), area.x() + (area.width() - (icon.width() + kButtonIconGap + textWidth)) / 2);
  const QRect iconRect(left, area.y() + (area.height() - icon.height()) / 2, icon.width(), icon.height());
  const int textLeft = iconRect.x() + iconRect.width() + kButtonIconGap;
  // The text rectangle runs to the far edge of the area, not just the measured width, and never
  // gets a negative width.
  const QRect textRect(textLeft, area.y(), std::max(0, area.x() + area.width() - textLeft), area.height());
  return {visualRect(option.direction, area, iconRect), visualRect(option.direction, area, textRect)};
}

QColor OrbiskStyle::scrollBarGrooveColor(const QPalette& palette) { return palette.color(QPalette::Window).darker(130); }

// Pressed is tested before hovered, since a handle being dragged usually has the pointer over it
// as well.
QColor OrbiskStyle::scrollBarHandleColor(const QPalette& palette, State state) {
  const bool pressed = state & State_Sunken;
  const bool hovered = state & State_MouseOver;
  const qreal strength = pressed ? 0.58 : hovered ? 0.46 : 0.34;
  return over(scrollBarGrooveColor(palette), palette.color(QPalette::WindowText), strength);
}

// The proxy style takes ownership of the Fusion style created here.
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
    // The dot is 0.46 of the square's width; drawEllipse wants radii, hence the halving.
    if (option->state & State_On) {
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
    // Tested before State_On, so a partly checked box shows a dash and not a tick. The marks are
    // fractions of the square and scale with it.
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

void OrbiskStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  // The cast gives null for another option type, so `button` is tested before it is read. Buttons
  // with a menu go to the base style because buttonLabelLayout reserves no room for a menu arrow.
  if (element != CE_PushButtonLabel || !button || button->icon.isNull() || button->text.isEmpty() ||
      (button->features & QStyleOptionButton::HasMenu)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const ButtonLabelLayout layout = buttonLabelLayout(*button);
  QIcon::Mode mode = button->state & State_Enabled ? QIcon::Normal : QIcon::Disabled;
  // Focus selects the icon's Active variant, but only on an enabled button.
  if (mode == QIcon::Normal && (button->state & State_HasFocus)) mode = QIcon::Active;
  const QIcon::State iconState = button->state & State_On ? QIcon::On : QIcon::Off;
  // Fetched at the painter's own pixel ratio, so the symbol stays sharp at every scale.
  const QPixmap pixmap =
      button->icon.pixmap(button->iconSize, painter->device()->devicePixelRatio(), mode, iconState);
  proxy()->drawItemPixmap(painter, layout.icon, Qt::AlignCenter, pixmap);
  // The text starts at the leading edge of its rectangle because the layout has already centred
  // the pair. Centred again, a 57 text in a 77 rectangle would drift 10 pixels away from its icon.
  int flags = Qt::AlignLeading | Qt::AlignVCenter | Qt::TextShowMnemonic;
  // Hides only the underline; the ampersand marking the mnemonic is still left out of the drawn
  // text.
  if (!proxy()->styleHint(SH_UnderlineShortcut, button, widget)) flags |= Qt::TextHideMnemonic;
  proxy()->drawItemText(painter, layout.text, flags, button->palette, button->state & State_Enabled, button->text,
                        QPalette::ButtonText);
}

void OrbiskStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                     const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillRect(bar->rect, scrollBarGrooveColor(bar->palette));
  // With nothing to scroll, only the groove is painted.
  if (bar->maximum > bar->minimum) {
    // A rounded bar inset from the groove's long edges, so it floats in its channel.
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRectF handle = QRectF(subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget))
                              .adjusted(horizontal ? 1 : 2, horizontal ? 2 : 1, horizontal ? -1 : -2,
                                        horizontal ? -2 : -1);
    State state = bar->state & State_Enabled;
    // Hover and press count only when the handle itself is the active part; otherwise pointing at
    // the groove would light up the handle.
    if (bar->activeSubControls & SC_ScrollBarSlider) state |= bar->state & (State_MouseOver | State_Sunken);
    // Half the shorter side gives fully round ends: a bar 10 thick leaves a handle 6 thick and a
    // radius of 3.
    const qreal radius = std::min(handle.width(), handle.height()) / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(scrollBarHandleColor(bar->palette, state));
    painter->drawRoundedRect(handle, radius, radius);
  }
  painter->restore();
}

// Splits the bar into the part before the handle, the handle and the part after it. For a length
// of 400, a range of 0 to 600 and a page step of 200, the handle is 400 * 200 / 800 = 100. At
// position 300 it starts at 150, with 150 left after it.
QRect OrbiskStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                  const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, subControl, widget);
  // No arrow buttons: the groove is the whole bar and the handle runs its full length.
  const QRect area = bar->rect;
  const bool horizontal = bar->orientation == Qt::Horizontal;
  const int length = horizontal ? area.width() : area.height();
  // Widened to 64 bits before subtracting, as the difference of two ints can overflow, and so can
  // the product below.
  const qint64 range = qint64(bar->maximum) - bar->minimum;
  int handle = length;
  if (range > 0) {
    handle = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
    // The minimum keeps the handle easy to grab in a very long document, and the length caps it in
    // a bar shorter than that minimum.
    handle = std::min(length, std::max(handle, kScrollBarHandleMinimum));
  }
  // Uses sliderPosition, not the value, so the handle follows a drag even while the value is not
  // yet updated. The travel is the length less the handle, which keeps the handle's end inside the
  // bar.
  const int start =
      sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
  const auto span = [&](int from, int size) {
    return horizontal ? QRect(area.x() + from, area.y(), size, area.height())
                      : QRect(area.x(), area.y() + from, area.width(), size);
  };
  QRect rect;
  switch (subControl) {
    case SC_ScrollBarGroove:
      rect = area;
      break;
    case SC_ScrollBarSlider:
      rect = span(start, handle);
      break;
    case SC_ScrollBarSubPage:
      rect = span(0, start);
      break;
    case SC_ScrollBarAddPage:
      rect = span(start + handle, length - start - handle);
      break;
    default:  // the arrow buttons and the first/last jumps are not there
      break;
  }
  // Mirrors a horizontal bar in right-to-left layouts; a vertical bar's parts span the full width
  // and stay put.
  return visualRect(bar->direction, area, rect);
}

int OrbiskStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
  // A left or middle click jumps to the pointer, and with no button left for paging, no click
  // moves by a page step.
  if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton | Qt::MiddleButton;
  if (hint == SH_Slider_PageSetButtons) return Qt::NoButton;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// Reports the thickness and shortest handle to code that asks for metrics, in step with
// subControlRect.
int OrbiskStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
      return kScrollBarHandleMinimum;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

// Widens push buttons before the base style adds its frame: 12 pixels for a text, 15 with an icon
// too. Icon-only buttons and all heights stay as measured.
QSize OrbiskStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
  QSize contents = size;
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (type == CT_PushButton && button && !button->text.isEmpty()) {
    // Fusion leaves a few pixels between a label and the frame; give the text room to breathe.
    contents.rwidth() += 2 * kButtonTextPadding;
    // The button measured its label with 4 pixels between icon and text; make room for the wider gap.
    if (!button->icon.isNull()) contents.rwidth() += kButtonIconGap - 4;
  }
  return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

}  // namespace orbisk::app
