#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "Orbisk/app/style/theme.h"

// Colours and metrics of the batch screen; the named colours are the window's theme. Sizes are
// device-independent pixels; font sizes are pixel sizes, so a "12" text is 12 device-independent
// pixels high at every scale.
namespace orbisk::app::batch_style {

using theme::apricot;
using theme::backdrop;
using theme::black;
using theme::dropCardBottom;
using theme::dropCardTop;
using theme::productTitle;
using theme::warningOrange;
using theme::white;

// Explanations and section titles.
inline QColor secondaryText() { return white(0.55); }

// Gives `widget` the text colour `color` (labels and button texts), dimmed when the widget is
// disabled the way the palette dims every other text.
inline void setTextColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    p.setColor(QPalette::Active, role, color);
    p.setColor(QPalette::Inactive, role, color);
    p.setColor(QPalette::Disabled, role, theme::disabled(color));
  }
  widget->setPalette(p);
}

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
