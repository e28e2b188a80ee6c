#pragma once

#include <QPainterPath>
#include <QRectF>

namespace orbisk::app {

// A rounded rectangle whose corners blend into the straight edges without a kink in curvature
// (a "continuous" corner): each corner starts further along its edges than a circular arc of
// `radius` would and bends more gently, so it reads as the same radius but softer.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

}  // namespace orbisk::app
