#include "Orbisk/app/widgets/continuous_corners.h"

#include <algorithm>

namespace orbisk::app {

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  if (rect.isEmpty()) return path;
  // The corner curve runs 1.5 radii along each edge; its control points sit close to the
  // corner, which keeps the curvature low where the curve meets the edge.
  constexpr qreal kExtent = 1.5;
  constexpr qreal kControl = 0.22;
  const qreal a = std::min({radius * kExtent, rect.width() / 2, rect.height() / 2});
  const qreal c = a * kControl;
  const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();

  path.moveTo(l + a, t);
  path.lineTo(r - a, t);
  path.cubicTo(r - c, t, r, t + c, r, t + a);
  path.lineTo(r, b - a);
  path.cubicTo(r, b - c, r - c, b, r - a, b);
  path.lineTo(l + a, b);
  path.cubicTo(l + c, b, l, b - c, l, b - a);
  path.lineTo(l, t + a);
  path.cubicTo(l, t + c, l + c, t, l + a, t);
  path.closeSubpath();
  return path;
}

}  // namespace orbisk::app
