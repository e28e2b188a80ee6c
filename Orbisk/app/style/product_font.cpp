/*
 * Picks a serif family and returns a bold font of it in the given pixel size.
 */
#include "Orbisk/app/style/product_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace orbisk::app {

namespace {

QString productFamily() {
  if (QFontDatabase::hasFamily(QStringLiteral("Georgia"))) return QStringLiteral("Georgia");
  // The initialiser runs once, on the first call that finds no Georgia, so the resource is
  // registered a single time. A failed load (negative id) or an empty family list gives "serif".
  static const QString bundled = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/product-serif-bold.ttf"));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
    return families.isEmpty() ? QStringLiteral("serif") : families.first();
  }();
  return bundled;
}

}  // namespace

QFont productNameFont(int pixelSize) {
  QFont font(productFamily());
  font.setPixelSize(pixelSize);
  font.setBold(true);
  font.setStyleHint(QFont::Serif);
  return font;
}

}  // namespace orbisk::app
