#include "OrbiskCore/preview/preview_viewport.h"

#include <algorithm>
#include <cmath>

#include "OrbiskCore/platform/drawing.h"

namespace orbisk {
namespace {

// `value` within [low, high]; not a number becomes `low`.
double clamped(double value, double low, double high) {
  if (std::isnan(value)) return low;
  return std::min(std::max(value, low), high);
}

// The lower bound of a centre component: the half visible fraction, or 0.5 when the whole axis
// is visible (also when the fraction cannot be worked out).
double lowerBound(double halfVisible) { return halfVisible < 0.5 ? halfVisible : 0.5; }

}  // namespace

PreviewViewport::PreviewViewport(PreviewSize size, PreviewSize imageSize, std::optional<double> magnification,
                                 double displayScale)
    : size_(size), imageSize_(imageSize) {
  scale_ = magnification ? *magnification / displayScale
                         : std::min(size.height / imageSize.height, size.width / imageSize.width);
}

double PreviewViewport::halfVisibleX() const { return size_.width / (imageSize_.width * 2 * scale_); }
double PreviewViewport::halfVisibleY() const { return size_.height / (imageSize_.height * 2 * scale_); }

bool PreviewViewport::canPan() const {
  return imageSize_.width * scale_ > size_.width + 0.001 || imageSize_.height * scale_ > size_.height + 0.001;
}

PreviewPoint PreviewViewport::clampedCenter(PreviewPoint center) const {
  const double lowX = lowerBound(halfVisibleX());
  const double lowY = lowerBound(halfVisibleY());
  return {clamped(center.x, lowX, 1 - lowX), clamped(center.y, lowY, 1 - lowY)};
}

PreviewPoint PreviewViewport::panning(PreviewPoint from, PreviewPoint movement) const {
  const PreviewPoint start = clampedCenter(from);
  const double nx = start.x - movement.x / (imageSize_.width * scale_);
  const double ny = start.y - movement.y / (imageSize_.height * scale_);
  return clampedCenter({nx, ny});
}

PreviewPoint PreviewViewport::imagePoint(PreviewPoint point, PreviewPoint center) const {
  const PreviewPoint start = clampedCenter(center);
  const double ix = (point.x - size_.width * 0.5) / (imageSize_.width * scale_) + start.x;
  const double iy = (point.y - size_.height * 0.5) / (imageSize_.height * scale_) + start.y;
  return {clamped(ix, 0, 1), clamped(iy, 0, 1)};
}

PreviewPoint PreviewViewport::centerShowing(PreviewPoint imagePoint, PreviewPoint point) const {
  const double cx = imagePoint.x - (point.x - size_.width * 0.5) / (imageSize_.width * scale_);
  const double cy = imagePoint.y - (point.y - size_.height * 0.5) / (imageSize_.height * scale_);
  return clampedCenter({cx, cy});
}

PreviewPoint PreviewViewport::placementOffset(PreviewPoint center) const {
  // Upright pixel (u, v) lands at (width / 2 + (u - cx·W)·s, height / 2 + (v - cy·H)·s) counted
  // from the top; the target's y axis points up.
  const PreviewPoint c = clampedCenter(center);
  return {size_.width * 0.5 - imageSize_.width * c.x * scale_, 0.5 * size_.height - imageSize_.height * (1 - c.y) * scale_};
}

std::optional<PixelRect> PreviewViewport::visiblePixels(double storedWidth, double storedHeight,
                                                        const AffineTransform& transform, PreviewPoint center) const {
  if (!(scale_ > 0) || !std::isfinite(scale_)) return std::nullopt;
  const PreviewPoint move = placementOffset(center);
  // The pane mapped back into the picture's own pixel space (y up there).
  const AffineTransform placement =
      AffineTransform::concatenating(transform, AffineTransform{scale_, 0, 0, scale_, move.x, move.y});
  const std::optional<AffineTransform> back = placement.inverted();
  if (!back) return std::nullopt;
  const PreviewRect seen = back->apply(PreviewRect{0, 0, size_.width, size_.height});
  const double minX = std::max(std::floor(seen.x), 0.0);
  const double minY = std::max(std::floor(seen.y), 0.0);
  const double maxX = std::min(std::ceil(seen.x + seen.width), storedWidth);
  const double maxY = std::min(std::ceil(seen.y + seen.height), storedHeight);
  if (!(maxX > minX) || !(maxY > minY)) return std::nullopt;
  // The picture's rows run top down: the visible rectangle's top edge (max y) is its first row.
  return PixelRect{static_cast<int64_t>(minX), static_cast<int64_t>(storedHeight - maxY),
                   static_cast<int64_t>(maxX - minX), static_cast<int64_t>(maxY - minY)};
}

void PreviewViewport::draw(const RasterImage& image, const AffineTransform& transform, PreviewPoint center,
                           PreviewDrawingTarget& target, bool interpolate) const {
  drawPiece(image, PixelRect{0, 0, image.width(), image.height()},
            PreviewSize{static_cast<double>(image.width()), static_cast<double>(image.height())}, transform, center,
            target, interpolate);
}

void PreviewViewport::drawPiece(const RasterImage& piece, const PixelRect& where, PreviewSize storedSize,
                                const AffineTransform& transform, PreviewPoint center, PreviewDrawingTarget& target,
                                bool interpolate) const {
  const std::optional<PixelRect> visible = visiblePixels(storedSize.width, storedSize.height, transform, center);
  if (!visible) return;
  // The part of the piece that shows, in the stored picture's pixels.
  const int64_t left = std::max(visible->x, where.x);
  const int64_t top = std::max(visible->y, where.y);
  const int64_t right = std::min(visible->x + visible->width, where.x + std::min<int64_t>(where.width, piece.width()));
  const int64_t bottom =
      std::min(visible->y + visible->height, where.y + std::min<int64_t>(where.height, piece.height()));
  if (right <= left || bottom <= top) return;
  const PreviewPoint move = placementOffset(center);

  target.saveState();
  target.clip(PreviewRect{0, 0, size_.width, size_.height});
  target.translate(move.x, move.y);
  target.scale(scale_, scale_);
  target.concatenate(transform);
  // The stored picture's rows run top down, the target's y up: row `bottom` - 1 lies lowest.
  const PreviewRect destination{static_cast<double>(left), storedSize.height - static_cast<double>(bottom),
                                static_cast<double>(right - left), static_cast<double>(bottom - top)};
  if (right - left == piece.width() && bottom - top == piece.height()) {
    target.drawImage(piece, destination, interpolate);
  } else if (const std::optional<RasterImage> shown =
                 cropped(piece, PixelRect{left - where.x, top - where.y, right - left, bottom - top})) {
    target.drawImage(*shown, destination, interpolate);
  }
  target.restoreState();
}

}  // namespace orbisk
