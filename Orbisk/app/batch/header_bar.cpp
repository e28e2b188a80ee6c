/*
 * Builds the strip with the brand mark, product name and tagline on the left and the privacy note
 * on the right. Everything is set once in the constructor, with no later updates here.
 */
#include "Orbisk/app/batch/header_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/style/brand_mark.h"
#include "Orbisk/app/style/product_font.h"
#include "Orbisk/app/widgets/symbol_label.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

constexpr int kMarkSize = 46;

}  // namespace

HeaderBar::HeaderBar(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(28, 24, 28, 20);
  row->setSpacing(10);

  mark_ = new QLabel(this);
  // The size is fixed so that the name beside it stays in place even when there is no image to
  // show.
  mark_->setFixedSize(kMarkSize, kMarkSize);
  mark_->setAccessibleName(QString());
  // Decoration only: assistive technology reads the product name beside it.
  mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  const QImage& image = brandMarkImage();
  if (!image.isNull()) {
    const qreal ratio = 2.0;
    // Scaled to 46 × 2 = 92 pixels and shown at 46 logical ones, for sharpness on dense screens.
    // An image that is not square fits inside the box and is centred below.
    QPixmap pixmap = QPixmap::fromImage(image.scaled(int(kMarkSize * ratio), int(kMarkSize * ratio),
                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    mark_->setPixmap(pixmap);
  }
  mark_->setAlignment(Qt::AlignCenter);
  row->addWidget(mark_);

  name_ = new QLabel(QStringLiteral("Orbisk"), this);
  name_->setFont(productNameFont(24));
  bs::setTextColor(name_, bs::productTitle());
  row->addWidget(name_);

  tagline_ = new QLabel(tr("SMALLER FILES. FULL RESOLUTION."), this);
  tagline_->setFont(bs::font(9, QFont::DemiBold, 1.7));
  bs::setTextColor(tagline_, bs::white(0.36));
  row->addWidget(tagline_);
  // Takes the spare width, which moves the privacy note to the right edge.
  row->addStretch(1);

  privacy_ = new SymbolLabel(Symbol::lockShield, tr("All on your computer"), this);
  privacy_->setFont(bs::font(10));
  privacy_->setColor(bs::apricot(0.70));
  row->addWidget(privacy_);
}

}  // namespace orbisk::app
