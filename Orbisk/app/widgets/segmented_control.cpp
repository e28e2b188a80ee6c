/*
 * Builds a single-choice row from radio buttons in an exclusive QButtonGroup. The group holds the
 * selection, with each button's position as its id, and its toggles become checkedIndexChanged.
 * Each segment paints its own pill and text, while the control paints the track beneath them and
 * the focus ring, so segments ask their parent to repaint when focus changes.
 */
#include "Orbisk/app/widgets/segmented_control.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {
constexpr int kTrackPadding = 2;
constexpr int kSegmentHeight = 26;
constexpr int kSegmentPadding = 14;
constexpr qreal kTrackRadius = 8;
}  // namespace

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
  setFont(bs::font(12, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

QSize SegmentButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + 2 * kSegmentPadding, kSegmentHeight};
}

QSize SegmentButton::minimumSizeHint() const { return sizeHint(); }

void SegmentButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the one-pixel outline on whole pixels, so it stays sharp.
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // 8 − 2 = 6: the track's radius less its padding, so the pill's corners run parallel to the
  // track's.
  const qreal radius = kTrackRadius - kTrackPadding;
  if (isChecked()) {
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, bs::white(isEnabled() ? 0.16 : 0.08));
    painter.setPen(QPen(bs::white(0.10), 1));
    painter.drawPath(path);
  } else if (underMouse() && isEnabled()) {
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, bs::white(0.05));
  }
  const QColor textColor = isChecked() ? bs::white(0.94) : bs::white(0.62);
  // The text fades through the shared disabled share, on top of the weaker white of an unchecked
  // segment.
  painter.setPen(isEnabled() ? textColor : theme::disabled(textColor));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

void SegmentButton::focusInEvent(QFocusEvent* event) {
  QRadioButton::focusInEvent(event);
  // The parent draws the ring but gets no focus event when a child gains focus, so without this
  // the ring would not appear at once.
  if (parentWidget()) parentWidget()->update();
}

void SegmentButton::focusOutEvent(QFocusEvent* event) {
  QRadioButton::focusOutEvent(event);
  if (parentWidget()) parentWidget()->update();
}

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kTrackPadding, kTrackPadding, kTrackPadding, kTrackPadding);
  layout->setSpacing(kTrackPadding);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  group_.setExclusive(true);
  connect(&group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // A change of choice toggles two buttons, the old one off and the new one on. Passing on only
    // the latter gives one signal: going from 0 to 2 emits just 2.
    if (checked) emit checkedIndexChanged(id);
  });
}

SegmentButton* SegmentedControl::addSegment(const QString& text) {
  auto* button = new SegmentButton(text, this);
  // count() is read before the button joins the group, so the first segment gets id 0 and the next
  // 1. Segments are only appended, which keeps ids equal to positions.
  group_.addButton(button, count());
  // Equal stretch shares spare width among the segments. The cast holds because the constructor
  // installs a QHBoxLayout.
  static_cast<QHBoxLayout*>(layout())->addWidget(button, 1);
  return button;
}

int SegmentedControl::count() const { return static_cast<int>(group_.buttons().size()); }

SegmentButton* SegmentedControl::segment(int index) const {
  // Null for an index without a segment. The cast relies on addSegment() being the one place that
  // fills the group.
  return static_cast<SegmentButton*>(group_.button(index));
}

// −1 while no segment is checked, as after construction.
int SegmentedControl::checkedIndex() const { return group_.checkedId(); }

void SegmentedControl::setCheckedIndex(int index) {
  auto* button = group_.button(index);
  // An unknown index or the current one changes nothing and emits nothing.
  if (!button || button->isChecked()) return;
  // Asked before the change, while the old segment may still hold the focus. Focus moves only if
  // it was already inside the control, so a choice set from elsewhere does not take it from
  // another widget.
  const bool focused = hasFocusedSegment();
  button->setChecked(true);
  if (focused) button->setFocus(Qt::OtherFocusReason);
}

bool SegmentedControl::hasFocusedSegment() const {
  const auto buttons = group_.buttons();
  return std::any_of(buttons.begin(), buttons.end(), [](const QAbstractButton* b) { return b->hasFocus(); });
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTrackRadius, kTrackRadius);
  painter.fillPath(track, bs::black(0.22));
  if (hasFocusedSegment()) {
    // The focus ring: the whole track's outline, never the shape of a segment.
    constexpr qreal kRing = 1.5;
    painter.setPen(QPen(bs::apricot(0.9), kRing));
    // Half the pen's width as inset keeps the full 1.5 stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2), kTrackRadius,
                            kTrackRadius);
  } else {
    painter.setPen(QPen(bs::white(0.07), 1));
    painter.drawPath(track);
  }
}

}  // namespace orbisk::app
