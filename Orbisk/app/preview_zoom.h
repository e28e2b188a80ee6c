#pragma once

#include <array>
#include <optional>

#include <QString>

namespace orbisk::app {

// The zoom of the preview panes. The value is the magnification in percent: device pixels per
// photo pixel times 100, so 100% shows one photo pixel per device pixel on any screen.
enum class PreviewZoom { fit = 0, actual = 100, doubled = 200, quadruple = 400 };

inline constexpr std::array<PreviewZoom, 4> kPreviewZooms = {PreviewZoom::fit, PreviewZoom::actual,
                                                             PreviewZoom::doubled, PreviewZoom::quadruple};

// "Fit", or the percentage followed by a percent sign ("100%").
inline QString previewZoomLabel(PreviewZoom zoom) {
  if (zoom == PreviewZoom::fit) return QStringLiteral("Fit");
  return QString::number(static_cast<int>(zoom)) + QLatin1Char('%');
}

// Device pixels per photo pixel; absent for fit.
inline std::optional<double> previewMagnification(PreviewZoom zoom) {
  if (zoom == PreviewZoom::fit) return std::nullopt;
  return static_cast<int>(zoom) / 100.0;
}

}  // namespace orbisk::app
