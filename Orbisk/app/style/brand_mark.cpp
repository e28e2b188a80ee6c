/*
 * Loads the brand picture on first use and keeps it in a function-local static, so the returned
 * reference stays valid until the program exits.
 */
#include "Orbisk/app/style/brand_mark.h"

#include <QIcon>
#include <QImageReader>

#include "Orbisk/app/desktop/application_identity.h"

namespace orbisk::app {

const QImage& brandMarkImage() {
  static const QImage image = [] {
    QImageReader reader(QStringLiteral(":/brand/Orbisk.png"));
    QImage loaded = reader.read();
    if (loaded.isNull()) {
      // The theme's icon is preferred; the bundled SVG serves when the theme has none.
      const QIcon icon = QIcon::fromTheme(QString::fromLatin1(kApplicationId),
                                          QIcon(QStringLiteral(":/orbisk/app-icon.svg")));
      loaded = icon.pixmap(128, 128).toImage();
    }
    return loaded;
  }();
  return image;
}

}  // namespace orbisk::app
