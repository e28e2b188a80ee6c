/*
 * Lays out every part of the card once, then switches between idle and running by showing and
 * hiding those parts. One state struct drives all texts, the icon and the progress bar, and the
 * buttons only pass their clicks on as signals, so the card starts no work itself. The drag
 * highlight runs on a separate path: setting the target animates the hover property, its setter
 * stores the value and asks for a repaint, and painting derives the border from it.
 */
#include "Orbisk/app/batch/drop_card.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "Orbisk/app/batch/batch_progress_bar.h"
#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/widgets/continuous_corners.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/widgets/icon_tile.h"
#include "Orbisk/app/widgets/pill_button.h"
#include "Orbisk/app/widgets/symbol_label.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

constexpr qreal kDashOn = 6.0;
constexpr qreal kDashOff = 5.0;
constexpr qreal kIdleBorderAlpha = 0.16;

}  // namespace

// The animation finds its property by name, so "hover" must match the Q_PROPERTY in the header;
// the compiler does not check this.
DropCard::DropCard(QWidget* parent) : QWidget(parent), hoverAnimation_(this, "hover") {
  hoverAnimation_.setDuration(bs::kBorderAnimationMs);
  hoverAnimation_.setEasingCurve(QEasingCurve::InOutCubic);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(bs::kDropCardPadding, bs::kDropCardPadding, bs::kDropCardPadding, bs::kDropCardPadding);
  outer->setSpacing(20);

  auto* firstRow = new QHBoxLayout;
  firstRow->setSpacing(20);
  outer->addLayout(firstRow);

  tile_ = new IconTile(this);
  firstRow->addWidget(tile_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  // A title too long for a narrow window goes on over a second line rather than being cut off.
  title_ = new ElidedLabel(this);
  title_->setFont(bs::font(23, QFont::Medium));
  title_->setTextColor(bs::white(0.94));
  title_->setMaxLines(2);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  texts->addWidget(title_);
  subtitle_ = new ElidedLabel(this);
  subtitle_->setFont(bs::font(12));
  subtitle_->setTextColor(bs::white(0.48));
  subtitle_->setMaxLines(2);
  subtitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  texts->addWidget(subtitle_);
  progress_ = new BatchProgressBar(this);
  progress_->setAccessibleName(tr("Batch progress"));
  texts->addWidget(progress_);
  // The stretch of 1 gives the text column all spare width, while the tile and the buttons keep
  // their own size.
  firstRow->addLayout(texts, 1);

  stop_ = new QPushButton(tr("Stop"), this);
  stop_->setFont(bs::font(12));
  firstRow->addWidget(stop_, 0, Qt::AlignVCenter);
  connect(stop_, &QPushButton::clicked, this, &DropCard::stopRequested);

  // Both idle buttons sit in one container, so a single call hides them together with the spacing
  // between them.
  idleActions_ = new QWidget(this);
  auto* actions = new QVBoxLayout(idleActions_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(9);
  preview_ = new PillButton(Symbol::magnifyingGlass, tr("Preview photo…"), idleActions_);
  actions->addWidget(preview_, 0, Qt::AlignHCenter);
  compress_ = new QPushButton(tr("Compress photos…"), idleActions_);
  compress_->setFlat(true);
  compress_->setCursor(Qt::PointingHandCursor);
  compress_->setFont(bs::font(12));
  bs::setTextColor(compress_, bs::apricot());
  actions->addWidget(compress_, 0, Qt::AlignHCenter);
  firstRow->addWidget(idleActions_, 0, Qt::AlignVCenter);
  connect(preview_, &PillButton::clicked, this, &DropCard::previewRequested);
  connect(compress_, &QPushButton::clicked, this, &DropCard::compressRequested);

  auto* facts = new QHBoxLayout;
  facts->setSpacing(17);
  const struct {
    Symbol symbol;
    QString text;
  } kFacts[] = {{Symbol::photo, tr("JPEG + HEIC")},
                {Symbol::arrowsOutward, tr("Original dimensions")},
                {Symbol::infinity, tr("No image or device limits")}};
  for (const auto& fact : kFacts) {
    auto* label = new SymbolLabel(fact.symbol, fact.text, this);
    label->setFont(bs::font(10));
    label->setColor(bs::white(0.40));
    facts->addWidget(label);
  }
  facts->addStretch(1);
  outer->addLayout(facts);

  // Must stay last: it uses the widget pointers, which have no value until the code above has set
  // them. The default state hides the progress bar and Stop.
  setState(DropCardState{});
}

void DropCard::setState(const DropCardState& state) {
  state_ = state;
  title_->setText(state.title);
  subtitle_->setText(state.subtitle);
  tile_->setSymbol(state.running ? Symbol::sparkles : Symbol::photoOnRectangleAngled);
  progress_->setVisible(state.running);
  progress_->setIndeterminate(state.scanning);
  // Scales 0…1 to the bar's 0…1000, so 0.4567 becomes 457, and values outside the range are
  // clamped. During a scan the bar has no meaningful value, so none is written.
  if (!state.scanning) progress_->setValue(static_cast<int>(std::lround(std::clamp(state.progress, 0.0, 1.0) * 1000)));
  stop_->setVisible(state.running);
  idleActions_->setVisible(!state.running);
}

void DropCard::setTargeted(bool targeted) {
  // Repeated calls with the same value must not restart the animation.
  if (targeted == targeted_) return;
  targeted_ = targeted;
  hoverAnimation_.stop();
  // Starts from the border's present blend, so a drag that leaves halfway fades back from there
  // instead of jumping to full first.
  hoverAnimation_.setStartValue(hover_);
  hoverAnimation_.setEndValue(targeted ? 1.0 : 0.0);
  hoverAnimation_.start();
}

void DropCard::setHover(qreal hover) {
  // The property can be written from outside as well, so the range is enforced here; painting
  // relies on it for a valid alpha.
  hover_ = std::clamp(hover, 0.0, 1.0);
  update();
}

void DropCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
  gradient.setColorAt(0.0, bs::dropCardTop());
  gradient.setColorAt(1.0, bs::dropCardBottom());
  painter.fillPath(continuousRoundedRect(bounds, bs::kDropCardRadius), gradient);

  // The border lies inside the card's edge: inset by half its width.
  const qreal lineWidth = 1.0 + hover_;
  QColor color = bs::apricot(kIdleBorderAlpha + (1.0 - kIdleBorderAlpha) * hover_);
  QPen pen(color, lineWidth);
  // Dividing by the width keeps the dashes 6 pixels long and the gaps 5 while the line thickens:
  // at width 2 the pattern is 3 and 2.5.
  pen.setDashPattern({kDashOn / lineWidth, kDashOff / lineWidth});  // measured in pen widths
  // Other cap styles would lengthen each dash and eat into the gaps.
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const qreal inset = lineWidth / 2;
  // The radius shrinks by the same inset as the rectangle, which keeps the border parallel to the
  // card's edge around the corners.
  painter.drawPath(continuousRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), bs::kDropCardRadius - inset));
}

}  // namespace orbisk::app
