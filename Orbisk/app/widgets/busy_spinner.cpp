/*
 * Draws a faint ring with a brighter 100-degree arc on it, which a repeating timer turns. Showing
 * the widget starts the timer and hiding it stops it; each tick moves the angle and requests the
 * repaint that reads it.
 */
#include "Orbisk/app/widgets/busy_spinner.h"

#include <QPainter>

#include "Orbisk/app/style/theme.h"

namespace orbisk::app {
namespace {

constexpr int kFrameMilliseconds = 33;
// 12 degrees every 33 ms make a full turn in 30 frames, about one second.
constexpr int kDegreesPerFrame = 12;

}  // namespace

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Busy"));
  timer_.setInterval(kFrameMilliseconds);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + kDegreesPerFrame) % 360;
    update();
  });
}

void BusySpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  const double pen = std::max(1.5, side / 8);
  // A stroke straddles its path, so the centred square shrinks by half the pen on each side: at 16
  // × 16 the pen is 2 and the ring 14 wide.
  const QRectF ring = QRectF((width() - side) / 2, (height() - side) / 2, side, side)
                          .adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  painter.setPen(QPen(theme::white(0.12), pen));
  painter.drawEllipse(ring);
  painter.setPen(QPen(theme::white(0.7), pen, Qt::SolidLine, Qt::RoundCap));
  // QPainter counts arcs in sixteenths of a degree, anticlockwise.
  painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

}  // namespace orbisk::app
