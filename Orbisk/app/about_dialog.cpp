/*
 * Builds the whole About box in one constructor pass, from the brand mark down to the library
 * table. The table's rows come from a separate function that gathers Qt's version at run time, the
 * core's own report and the encoder's names from build macros, in that order. Labels that callers
 * may want later are kept as plain pointers behind the header's accessors, while the others are
 * reached only through the dialog. Nothing is refreshed after construction, so a new dialog is
 * needed to show changed data.
 */
#include "Orbisk/app/about_dialog.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/info_dialog_parts.h"
#include "Orbisk/app/style/brand_mark.h"
#include "Orbisk/app/style/product_font.h"
#include "OrbiskCore/platform/library_versions.h"

namespace orbisk::app {
namespace {

namespace bs = batch_style;

// Edge of the mark in logical pixels; the pixmap behind it has 64 × 2.0 = 128 pixels a side.
constexpr int kMarkSize = 64;
// Wide enough for the summary to break into two even lines.
constexpr int kTextWidth = 400;

// Matches the exact spelling the core reports. A name not listed here gives an empty text, so the
// library keeps its row with a blank last column instead of disappearing.
QString uses(const std::string& library) {
  if (library == "libjpeg-turbo") return QStringLiteral("JPEG reading and jpegtran");
  if (library == "libheif") return QStringLiteral("HEIC reading");
  if (library == "Little CMS") return QStringLiteral("colour conversion to sRGB");
  return {};
}

}  // namespace

std::vector<AboutLibrary> aboutLibraries() {
  std::vector<AboutLibrary> libraries;
  libraries.push_back({QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("window and controls")});
  for (const LibraryVersion& library : coreLibraryVersions()) {
    libraries.push_back({QString::fromStdString(library.name), QString::fromStdString(library.version),
                         uses(library.name)});
  }
  // QStringLiteral accepts only string literals, so the build must define both macros as quoted
  // strings.
  libraries.push_back({QStringLiteral(ORBISK_ENCODER_LIBRARY), QStringLiteral(ORBISK_ENCODER_LIBRARY_VERSION),
                       QStringLiteral("JPEG encoding in orbisk-encode")});
  return libraries;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Orbisk"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 24, 28, 20);
  column->setSpacing(6);

  auto* mark = new QLabel(this);
  mark->setAccessibleName(QString());  // decoration: the name below says it
  const qreal ratio = 2.0;
  QPixmap pixmap = QPixmap::fromImage(brandMarkImage().scaled(int(kMarkSize * ratio), int(kMarkSize * ratio),
                                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // Lets the 128-pixel pixmap take up 64 logical pixels, which keeps it sharp on high-density
  // screens. Without it the mark would be laid out at double size.
  pixmap.setDevicePixelRatio(ratio);
  mark->setPixmap(pixmap);
  mark->setAlignment(Qt::AlignHCenter);
  column->addWidget(mark);
  name_ = new QLabel(QStringLiteral("Orbisk"), this);
  name_->setFont(productNameFont(24));
  bs::setTextColor(name_, bs::productTitle());
  name_->setAlignment(Qt::AlignHCenter);
  column->addWidget(name_);
  version_ = info_dialog::label(QStringLiteral("Version %1").arg(QStringLiteral(ORBISK_VERSION)), bs::font(12),
                       bs::white(0.75), this);
  version_->setAlignment(Qt::AlignHCenter);
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(version_);
  column->addSpacing(8);

  auto* summary = info_dialog::label(QStringLiteral("Makes JPEG and HEIC photos smaller without changing their pixel "
                                           "dimensions, and never loses an original."),
                            bs::font(12), bs::white(0.85), this);
  summary->setWordWrap(true);
  // A wrapped label can be squeezed into a narrow column, so the minimum width is what holds the
  // line breaks, and the dialog, at the intended width.
  summary->setMinimumWidth(kTextWidth);
  summary->setAlignment(Qt::AlignHCenter);
  column->addWidget(summary);
  licence_ = info_dialog::label(QStringLiteral("Proprietary licence: \u00A9 2026 The Orbisk developers, all rights reserved."),
                       bs::font(11), bs::secondaryText(), this);
  licence_->setWordWrap(true);
  licence_->setMinimumWidth(kTextWidth);
  licence_->setAlignment(Qt::AlignHCenter);
  column->addWidget(licence_);
  home_ = new QLabel(this);
  home_->setFont(bs::font(12));
  home_->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(QStringLiteral(ORBISK_HOMEPAGE)));
  home_->setTextFormat(Qt::RichText);
  // The label opens the link through the desktop itself and does not emit linkActivated, so there
  // is no slot to connect.
  home_->setOpenExternalLinks(true);
  home_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  home_->setAlignment(Qt::AlignHCenter);
  home_->setAccessibleName(QStringLiteral("Project home"));
  column->addWidget(home_);
  column->addSpacing(12);

  column->addWidget(info_dialog::label(QStringLiteral("LIBRARIES"), bs::font(10, QFont::DemiBold, 1.5), bs::white(0.55), this));
  // Created without a parent; the column layout takes ownership when the grid is added to it
  // below.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(4);
  int row = 0;
  for (const AboutLibrary& library : aboutLibraries()) {
    // The order name, version, use fixes both the grid columns 0 to 2 and the order inside each
    // row of libraryLabels().
    std::vector<QLabel*> labels{info_dialog::label(library.name, bs::font(12, QFont::Medium), bs::white(0.9), this),
                                info_dialog::label(library.version, bs::font(12), bs::apricot(), this),
                                info_dialog::label(library.use, bs::font(11), bs::secondaryText(), this)};
    // Inside this loop column is a number that hides the layout pointer of the same name.
    for (int column = 0; column < 3; ++column) {
      labels[column]->setTextInteractionFlags(Qt::TextSelectableByMouse);
      grid->addWidget(labels[column], row, column);
    }
    // Moved only after the loop has placed the labels, since the local vector must not be read
    // afterwards.
    libraries_.push_back(std::move(labels));
    ++row;
  }
  // The last column takes the spare width, so names and versions stay close together.
  grid->setColumnStretch(2, 1);
  column->addLayout(grid);
  column->addSpacing(12);

  close_ = info_dialog::finishWithCloseButton(this, column);
}

}  // namespace orbisk::app
