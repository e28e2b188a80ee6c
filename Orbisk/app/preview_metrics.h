#pragma once

#include <QColor>

namespace orbisk::theme {

// The preview panes: an almost black grey behind the photo, in rounded rectangles.
inline const QColor kPreviewPaneGrey = QColor::fromRgbF(0.055f, 0.055f, 0.055f);
inline constexpr double kPreviewPaneRadius = 8.0;

}  // namespace orbisk::theme
