#pragma once

#include <QColor>
#include <QFont>

// Colours and metrics of the batch screen. Sizes are device-independent pixels; font sizes are
// pixel sizes, so a "12" text is 12 device-independent pixels high at every scale.
namespace orbisk::app::batch_style {

inline QColor apricot(qreal alpha = 1.0) { return QColor::fromRgbF(1.0f, 0.72f, 0.48f, float(alpha)); }
inline QColor backdrop() { return QColor::fromRgbF(0.095f, 0.075f, 0.105f); }
inline QColor productTitle() { return QColor::fromRgbF(1.0f, 0.94f, 0.84f); }
inline QColor dropCardTop() { return QColor::fromRgbF(0.18f, 0.12f, 0.17f); }
inline QColor dropCardBottom() { return QColor::fromRgbF(0.125f, 0.095f, 0.14f); }
inline QColor white(qreal alpha) { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, float(alpha)); }
inline QColor black(qreal alpha) { return QColor::fromRgbF(0.0f, 0.0f, 0.0f, float(alpha)); }
// The orange of warnings: a grown file, a failed photo.
inline QColor warningOrange() { return QColor(255, 159, 10); }
// Explanations and section titles.
inline QColor secondaryText() { return white(0.55); }

// The application font at `pixelSize`, with a weight and extra spacing between letters.
inline QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0.0) {
  QFont f;
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  if (letterSpacing != 0.0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

inline constexpr int kDropCardRadius = 22;
inline constexpr int kDropCardPadding = 22;
inline constexpr int kPanelRadius = 16;
inline constexpr int kPanelPadding = 18;
inline constexpr int kResultsRadius = 12;
inline constexpr int kBorderAnimationMs = 150;

}  // namespace orbisk::app::batch_style
