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

// One step of zooming in (`direction` > 0) or out (< 0) from `current`, as the zoom shortcuts and
// Ctrl+wheel take it, given the magnification that Fit has in the pane now (device pixels per
// photo pixel). The steps are the fixed zooms larger than Fit, in order, with Fit below them: a
// small photo that Fit already enlarges past 100% zooms in straight to the first larger one. Past
// either end the zoom stays.
inline PreviewZoom steppedZoom(PreviewZoom current, int direction, double fitMagnification) {
  std::optional<PreviewZoom> below, above;
  const double now = current == PreviewZoom::fit ? fitMagnification : *previewMagnification(current);
  for (const PreviewZoom zoom : kPreviewZooms) {
    if (zoom == PreviewZoom::fit) continue;
    const double magnification = *previewMagnification(zoom);
    if (magnification <= fitMagnification) continue;
    if (magnification < now - 1e-9) below = zoom;
    if (magnification > now + 1e-9 && !above) above = zoom;
  }
  if (direction > 0) return above.value_or(current);
  if (direction < 0) return current == PreviewZoom::fit ? current : below.value_or(PreviewZoom::fit);
  return current;
}

}  // namespace orbisk::app
