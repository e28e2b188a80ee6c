/*
 * Breaks a string into a limited number of lines and paints them. Painting, heightForWidth() and
 * isElided() all take their lines from layoutLines(), so they agree on the breaks for a given
 * width. Nothing is cached: the lines are worked out anew on each call from the text, font, line
 * limit and elide mode.
 */
#include "Orbisk/app/widgets/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void ElidedLabel::setMaxLines(int lines) {
  // Zero and negative limits become 1. The size policy's flag tests the same condition as
  // hasHeightForWidth(), so the two stay in step.
  maxLines_ = std::max(1, lines);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(maxLines_ > 1);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  update();
}

void ElidedLabel::setTextColor(const QColor& color) { batch_style::setTextColor(this, color); }

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QStringList ElidedLabel::layoutLines(int width, bool* elided) const {
  const QFontMetrics metrics = fontMetrics();
  *elided = false;
  // No width means no lines and `elided` false, even for a long text.
  if (width <= 0) return {};
  // Only a single line honours elideMode_; wrapped text is always shortened at its end.
  if (maxLines_ == 1) {
    const QString line = metrics.elidedText(text_, elideMode_, width);
    *elided = line != text_;
    return {line};
  }
  QStringList lines;
  QTextLayout layout(text_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With a limit of 3, two finished lines in the list make this one the last.
    if (lines.size() == maxLines_ - 1) {
      // The last permitted line takes everything left and shortens it.
      const QString rest = text_.mid(line.textStart());
      const QString shortened = metrics.elidedText(rest, Qt::ElideRight, width);
      *elided = shortened != rest;
      lines << shortened;
      break;
    }
    // Trimming drops the blank that a wrap leaves at the end of a line.
    lines << text_.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

bool ElidedLabel::isElided() const {
  bool elided = false;
  layoutLines(width(), &elided);
  return elided;
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  // The width is that of the whole text unwrapped, whatever the line limit; heightForWidth()
  // accounts for wrapping.
  return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  // Four M's, or the text itself if narrower, is the least a layout is asked for, so a long text
  // can be squeezed until it elides.
  return {std::min(metrics.horizontalAdvance(text_) + 1, metrics.horizontalAdvance(QStringLiteral("MMMM"))),
          metrics.height()};
}

int ElidedLabel::heightForWidth(int width) const {
  bool elided = false;
  const auto lines = layoutLines(width, &elided);
  // At least one line's height, even when the width is too small to give lines.
  return std::max<int>(1, static_cast<int>(lines.size())) * fontMetrics().height();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An enabled label uses the Active colours even in an inactive window, so it does not change
  // when the window loses focus.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  bool elided = false;
  const QStringList lines = layoutLines(width(), &elided);
  const QFontMetrics metrics = fontMetrics();
  const int blockHeight = static_cast<int>(lines.size()) * metrics.height();
  int y = 0;
  // Two lines of 15 in a height of 40 start at 5. A block taller than the widget starts above it,
  // so the excess is split between top and bottom.
  if (alignment_ & Qt::AlignVCenter) y = (height() - blockHeight) / 2;
  else if (alignment_ & Qt::AlignBottom) y = height() - blockHeight;
  for (const QString& line : lines) {
    painter.drawText(QRect(0, y, width(), metrics.height()), int(alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                     line);
    y += metrics.height();
  }
}

void ElidedLabel::changeEvent(QEvent* event) {
  // The size hints come from the font's metrics, so the layout has to ask for them again.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace orbisk::app
