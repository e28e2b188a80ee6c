/*
 * Builds a padded, painted box whose items stack from the top in one vertical layout, and makes
 * the labels and hairlines that go into such a box. One accessory widget can sit outside that
 * layout, at the right end of a title's line. Nothing positions it automatically, so it is placed
 * again when the title moves or resizes and when the box itself is resized.
 */
#include "Orbisk/app/batch/options_panel_box.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/widgets/continuous_corners.h"

namespace orbisk::app {

namespace bs = batch_style;

OptionsPanelBox::OptionsPanelBox(int spacing, QWidget* parent) : QWidget(parent) {
  items_ = new QVBoxLayout(this);
  items_->setContentsMargins(bs::kPanelPadding, bs::kPanelPadding, bs::kPanelPadding, bs::kPanelPadding);
  items_->setSpacing(spacing);
  items_->setAlignment(Qt::AlignTop);
}

QLabel* OptionsPanelBox::sectionTitle(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(bs::font(10, QFont::DemiBold, 1.4));
  bs::setTextColor(label, bs::secondaryText());
  return label;
}

QLabel* OptionsPanelBox::explanation(int pixelSize, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(bs::font(pixelSize));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  bs::setTextColor(label, bs::secondaryText());
  return label;
}

QWidget* OptionsPanelBox::divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  // A plain QWidget paints no background of its own; with this on, Qt fills it with the palette's
  // Window colour set below.
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, bs::white(0.09));
  line->setPalette(p);
  return line;
}

void OptionsPanelBox::setTitleAccessory(QWidget* title, QWidget* accessory) {
  title_ = title;
  accessory_ = accessory;
  // Made as the panel's child where it stands in the tab order; reparenting would move it last.
  if (accessory_->parentWidget() != this) accessory_->setParent(this);
  accessory_->raise();
  // The layout can move the title without the box changing size, so resizeEvent() alone would
  // leave the accessory behind.
  title_->installEventFilter(this);
  placeAccessory();
}

void OptionsPanelBox::placeAccessory() {
  if (!title_ || !accessory_) return;
  const QSize size = accessory_->sizeHint();
  const int right = width() - bs::kPanelPadding;
  // With a title at y 18 and 13 high, center().y() is 24; an accessory 24 high then gets top 24 +
  // 1 - 12 = 13.
  const int top = title_->geometry().center().y() + 1 - size.height() / 2;
  accessory_->setGeometry(right - size.width(), top, size.width(), size.height());
}

bool OptionsPanelBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeAccessory();
  // The event is only observed, never consumed, so the title still handles it.
  return QWidget::eventFilter(watched, event);
}

void OptionsPanelBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeAccessory();
}

void OptionsPanelBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen 1 wide is centred on its path, so the half-unit inset keeps the whole outline inside the
  // widget instead of clipping its outer half.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath path = continuousRoundedRect(box, bs::kPanelRadius);
  painter.fillPath(path, bs::white(0.035));
  painter.setPen(QPen(bs::white(0.065), 1));
  painter.drawPath(path);
}

}  // namespace orbisk::app
