#pragma once

#include <QColor>
#include <QSize>

// The window's named colours and fixed metrics. Everything custom-drawn takes its colours from
// here (or from the application palette built from them), so the dark look stays whole.
namespace orbisk::app::theme {

// Accent of the whole window: icons, highlights, progress.
inline QColor apricot(qreal alpha = 1.0) { return QColor::fromRgbF(1.0f, 0.72f, 0.48f, float(alpha)); }
// Window background, edge to edge; also the text on apricot buttons.
inline QColor backdrop() { return QColor::fromRgbF(0.095f, 0.075f, 0.105f); }
// The product name in the header.
inline QColor productTitle() { return QColor::fromRgbF(1.0f, 0.94f, 0.84f); }
// The drop card's gradient, top to bottom.
inline QColor dropCardTop() { return QColor::fromRgbF(0.18f, 0.12f, 0.17f); }
inline QColor dropCardBottom() { return QColor::fromRgbF(0.125f, 0.095f, 0.14f); }
// White and black at an opacity ("white 40%" = white(0.40)).
inline QColor white(qreal alpha) { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, float(alpha)); }
inline QColor black(qreal alpha) { return QColor::fromRgbF(0.0f, 0.0f, 0.0f, float(alpha)); }

// Texts are white 92% and, disabled, white 30%. Every disabled colour is its enabled colour at
// that share of its strength, whatever draws it (the palette, a label's own colour, a symbol, a
// custom control), so a disabled screen dims evenly and keeps its order of emphasis.
inline constexpr qreal kTextStrength = 0.92;
inline constexpr qreal kDisabledShare = 0.30 / kTextStrength;
inline QColor disabled(QColor color) {
  color.setAlphaF(color.alphaF() * kDisabledShare);
  return color;
}
// The orange of warnings and of files that grew.
inline QColor warningOrange() { return QColor(255, 159, 10); }

// The preview screen's panes: an almost black grey behind the photo, in rounded rectangles.
inline QColor previewPane() { return QColor::fromRgbF(0.055f, 0.055f, 0.055f); }
inline constexpr double kPreviewPaneRadius = 8.0;

// The main window. Its content is 900 × 740 at first and never smaller than its minimum size; the
// window adds its menu bar to both, so the empty batch screen fits its first size unscrolled.
inline constexpr QSize kContentDefaultSize{900, 740};
inline constexpr QSize kContentMinimumSize{760, 680};

}  // namespace orbisk::app::theme
