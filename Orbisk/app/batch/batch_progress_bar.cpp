/*
 * Paints a thin rounded bar itself, either filled up to the current value or with a segment that
 * sweeps across. The range 0 to 0 is the only record of which mode is on. The animation supplies
 * just a phase from 0 to 1: each tick asks for a repaint, and painting reads the phase back. Mode,
 * show and hide changes all pass through one method that starts or stops it.
 */
#include "Orbisk/app/batch/batch_progress_bar.h"

#include <QPainter>
#include <QPainterPath>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app {

namespace {
constexpr int kBarHeight = 6;
constexpr int kSweepMs = 1400;
constexpr qreal kSegmentFraction = 0.3;
}  // namespace

BatchProgressBar::BatchProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setRange(0, 1000);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  sweep_.setStartValue(0.0);
  sweep_.setEndValue(1.0);
  sweep_.setDuration(kSweepMs);
  // -1 repeats the sweep until it is stopped.
  sweep_.setLoopCount(-1);
  connect(&sweep_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BatchProgressBar::setIndeterminate(bool indeterminate) {
  // The normal range is restored only when leaving indeterminate mode, so passing false again
  // keeps a range set by the caller.
  if (indeterminate) setRange(0, 0);
  else if (isIndeterminate()) setRange(0, 1000);
  updateSweep();
  update();
}

QSize BatchProgressBar::sizeHint() const { return {200, kBarHeight}; }
QSize BatchProgressBar::minimumSizeHint() const { return {40, kBarHeight}; }

void BatchProgressBar::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  updateSweep();
}

void BatchProgressBar::hideEvent(QHideEvent* event) {
  QProgressBar::hideEvent(event);
  updateSweep();
}

// The sweep runs only while someone can see it.
void BatchProgressBar::updateSweep() {
  const bool wanted = isIndeterminate() && isVisible();
  if (wanted && sweep_.state() != QAbstractAnimation::Running) sweep_.start();
  else if (!wanted && sweep_.state() != QAbstractAnimation::Stopped) sweep_.stop();
}

void BatchProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, (height() - kBarHeight) / 2.0, width(), kBarHeight);
  const qreal radius = kBarHeight / 2.0;
  QPainterPath trackPath;
  trackPath.addRoundedRect(track, radius, radius);
  painter.fillPath(trackPath, batch_style::white(0.10));

  QRectF fill;
  if (isIndeterminate()) {
    const qreal phase = sweep_.currentValue().toReal();
    const qreal segment = track.width() * kSegmentFraction;
    // Starts fully left of the track and ends fully right of it. On a 200-pixel track the segment
    // is 60 wide, and x runs from -60 through 70 at half phase to 200.
    const qreal x = track.left() - segment + (track.width() + segment) * phase;
    fill = QRectF(x, track.top(), segment, track.height()).intersected(track);
  } else {
    const qreal span = maximum() - minimum();
    // An empty range paints nothing instead of dividing by zero. The clamp below also covers a
    // reset bar, whose value lies under its minimum.
    const qreal fraction = span > 0 ? (value() - minimum()) / span : 0.0;
    fill = QRectF(track.left(), track.top(), track.width() * std::clamp(fraction, 0.0, 1.0), track.height());
  }
  if (fill.width() <= 0) return;
  // Keeps a very short fill from showing outside the track's round ends.
  painter.setClipPath(trackPath);
  QPainterPath fillPath;
  fillPath.addRoundedRect(fill, radius, radius);
  painter.fillPath(fillPath, batch_style::apricot());
}

}  // namespace orbisk::app
