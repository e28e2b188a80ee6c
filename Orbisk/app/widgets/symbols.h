#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace orbisk::app {

// The symbols the window shows, each drawn from an SVG compiled into the program's resources,
// so the installed program needs no icon theme. Recoloured on request.
enum class Symbol {
  lockShield,            // "All on your computer"
  photoOnRectangleAngled,  // idle drop card
  sparkles,              // running drop card, enhanced results
  magnifyingGlass,       // "Preview photo…"
  photo,                 // "JPEG + HEIC"
  arrowsOutward,         // "Original dimensions"
  infinity,              // "No image or device limits"
  exclamationCircle,     // failed result
  checkmarkCircleFill,   // optimized result
  equalCircle,           // converted or unchanged result
  arrowTriangleCirclepath,  // replace originals
  squareOnSquare,        // copies and export
  rectangleLeftHalf,     // "Preview…"
  camera,                // metadata note
  photoOnRectangle,      // HEIC note
  chevronLeft,           // preview "Back"
  arrowsInward,          // preview "Exit full screen"
  exclamationTriangle,   // preview errors
};

// The resource path of a symbol's SVG (":/symbols/<name>.svg").
QString symbolResource(Symbol symbol);

// The symbol filled with `color`, `size` device-independent pixels square, rendered for
// `devicePixelRatio`. Cached per symbol, colour, size and ratio; GUI thread only.
QPixmap symbolPixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio);

// An icon holding the symbol at ratio 1 and 2, for buttons and labels.
QIcon symbolIcon(Symbol symbol, int size, const QColor& color);  // dimmed when disabled

}  // namespace orbisk::app
