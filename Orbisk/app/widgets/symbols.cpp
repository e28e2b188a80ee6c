/*
 * Turns a symbol into a coloured pixmap or icon. A symbol maps to a file name, the name to a
 * resource path, and symbolPixmap renders that SVG, recolours it and keeps the result in a cache
 * shared by all callers. symbolIcon builds on symbolPixmap, so its images land in the same cache.
 */
#include "Orbisk/app/widgets/symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "Orbisk/app/style/theme.h"

namespace orbisk::app {

namespace {

// Each symbol's file in the packaged icon set; the build copies exactly these into the resources.
const char* iconFileName(Symbol symbol) {
  // Without a default label a compiler can warn when a new symbol has no case; a value that
  // matches none gets the question mark below.
  switch (symbol) {
    case Symbol::lockShield: return "shield-lock";
    case Symbol::photoOnRectangleAngled: return "images";
    case Symbol::sparkles: return "stars";
    case Symbol::magnifyingGlass: return "search";
    case Symbol::photo: return "image";
    case Symbol::arrowsOutward: return "arrows-angle-expand";
    case Symbol::infinity: return "infinity";
    case Symbol::exclamationCircle: return "exclamation-circle";
    case Symbol::checkmarkCircleFill: return "check-circle-fill";
    case Symbol::equalCircle: return "dash-circle";
    case Symbol::arrowTriangleCirclepath: return "arrow-repeat";
    case Symbol::squareOnSquare: return "files";
    case Symbol::rectangleLeftHalf: return "layout-sidebar-inset";
    case Symbol::camera: return "camera";
    case Symbol::photoOnRectangle: return "images";
    case Symbol::chevronLeft: return "chevron-left";
    case Symbol::arrowsInward: return "arrows-angle-contract";
    case Symbol::exclamationTriangle: return "exclamation-triangle";
  }
  return "question-circle";
}

}  // namespace

QString symbolResource(Symbol symbol) {
  return QStringLiteral(":/symbols/%1.svg").arg(QLatin1String(iconFileName(symbol)));
}

QPixmap symbolPixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio) {
  static QHash<QString, QPixmap> cache;
  // The colour is written with its alpha, so two opacities of one colour are separate entries. The
  // first symbol at size 16 in opaque white at ratio 2 has the key "0|16|ffffffff|2".
  const QString key = QStringLiteral("%1|%2|%3|%4")
                          .arg(static_cast<int>(symbol))
                          .arg(size)
                          .arg(color.rgba(), 8, 16)
                          .arg(devicePixelRatio);
  if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;

  // Size 13 at ratio 1.5 is 19.5 and rounds to 20 pixels. The floor of 1 avoids a null image,
  // which a painter cannot draw on.
  const int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block because it must be finished before the image is moved
    // from.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(symbolResource(symbol));
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // The icon set draws in one colour; keep its coverage and fill it with ours.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
  }
  QPixmap pixmap = QPixmap::fromImage(std::move(image));
  // Marks the pixels as dense: 32 of them at ratio 2 take up 16 units when drawn.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  cache.insert(key, pixmap);
  return pixmap;
}

QIcon symbolIcon(Symbol symbol, int size, const QColor& color) {
  QIcon icon;
  // At size 16 these are images of 16 and 32 pixels for the normal state.
  for (qreal ratio : {1.0, 2.0}) icon.addPixmap(symbolPixmap(symbol, size, color, ratio));
  // Disabled controls dim their symbol the way they dim their text.
  for (qreal ratio : {1.0, 2.0})
    icon.addPixmap(symbolPixmap(symbol, size, theme::disabled(color), ratio), QIcon::Disabled);
  return icon;
}

}  // namespace orbisk::app
