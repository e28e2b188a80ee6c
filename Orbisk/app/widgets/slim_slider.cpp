/*
 * Replaces QSlider's painting with a track, its filled part and a knob, in that order, so the knob
 * covers the end of the fill. The style's handle rectangle sets the knob's place, and the knob
 * sets the fill's length.
 */
#include "Orbisk/app/widgets/slim_slider.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {
// The knob's radius of 6 plus half of the 2-wide focus pen reaches 7 from the middle, which just
// fits.
constexpr int kHeight = 14;
constexpr qreal kTrackHeight = 4;
constexpr qreal kKnobDiameter = 12;
}  // namespace

SlimSlider::SlimSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

QSize SlimSlider::sizeHint() const { return {160, kHeight}; }
QSize SlimSlider::minimumSizeHint() const { return {40, kHeight}; }

void SlimSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The knob sits where the style puts its handle, so clicks and drags land where it is drawn.
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // QRect::center() is a whole pixel, and the added half moves to that pixel's middle: a handle 11
  // wide at 0 gives 5, drawn at 5.5.
  const QPointF knob(handle.center().x() + 0.5, height() / 2.0);

  // The track is inset by the knob's radius: at a width of 160 it runs from 6 to 154.
  const QRectF track(kKnobDiameter / 2, (height() - kTrackHeight) / 2, width() - kKnobDiameter, kTrackHeight);
  QPainterPath trackPath;
  trackPath.addRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
  painter.fillPath(trackPath, bs::white(0.12));
  const QColor fill = isEnabled() ? bs::apricot() : theme::disabled(bs::apricot());
  // A knob centre left of the track's start, such as 5.5 against 6, would give a negative width,
  // so it is held at 0.
  const QRectF filled(track.left(), track.top(), std::max(0.0, knob.x() - track.left()), track.height());
  QPainterPath filledPath;
  filledPath.addRoundedRect(filled, kTrackHeight / 2, kTrackHeight / 2);
  painter.fillPath(filledPath, fill);

  const qreal radius = kKnobDiameter / 2;
  // Keyboard focus: an apricot ring around the knob instead of its faint shadow line.
  painter.setPen(hasFocus() ? QPen(bs::apricot(), 2) : QPen(bs::black(0.25), 1));
  QColor knobColor = isEnabled() ? bs::productTitle() : theme::disabled(bs::productTitle());
  if (isSliderDown()) knobColor = knobColor.darker(110);
  painter.setBrush(knobColor);
  painter.drawEllipse(knob, radius, radius);
}

}  // namespace orbisk::app
