/*
 * Lays out the footer's row of labels and paints its background and separator dot. The output,
 * compression and lifetime texts start empty and are filled from outside through the accessors. An
 * empty widget reserves the dot's place in the row, and painting reads its position back.
 */
#include "Orbisk/app/batch/footer_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/widgets/symbol_label.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

constexpr int kHeight = 48;
constexpr int kPaddingH = 32;
constexpr int kItemSpacing = 7;
constexpr int kDotSize = 3;
constexpr int kDotPadding = 4;

QLabel* footerLabel(const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(bs::font(10));
  bs::setTextColor(label, color);
  return label;
}

}  // namespace

FooterBar::FooterBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPaddingH, 0, kPaddingH, 0);
  row->setSpacing(kItemSpacing);
  output_ = new SymbolLabel(Symbol::squareOnSquare, QString(), this);
  output_->setFont(bs::font(10));
  output_->setColor(bs::white(0.40));
  output_->setGap(kItemSpacing);
  row->addWidget(output_);
  // The dot is painted in this spacer's place.
  dot_ = new QWidget(this);
  // Room for the dot and its padding: 3 + 2 × 4 = 11 wide, 3 high.
  dot_->setFixedSize(kDotSize + 2 * kDotPadding, kDotSize);
  row->addWidget(dot_);
  compression_ = footerLabel(bs::white(0.40), this);
  row->addWidget(compression_);
  enhancements_ = footerLabel(bs::apricot(), this);
  enhancements_->setText(tr("Enhancements on"));
  row->addWidget(enhancements_);
  // Pushes the lifetime total to the right edge.
  row->addStretch(1);
  lifetime_ = footerLabel(bs::white(0.40), this);
  row->addWidget(lifetime_);
}

void FooterBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), bs::black(0.12));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(bs::white(0.20));
  // Read at each paint, because the dot moves when the output text changes width.
  const QRect spot = dot_->geometry();
  // QRect's centre is a whole pixel, so half a pixel is added to reach the true middle: with top
  // 22, 23 + 0.5 - 1.5 gives 22 again.
  painter.drawEllipse(QRectF(spot.left() + kDotPadding, spot.center().y() + 0.5 - kDotSize / 2.0, kDotSize, kDotSize));
}

}  // namespace orbisk::app
