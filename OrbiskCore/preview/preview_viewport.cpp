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

void PreviewViewport::draw(const RasterImage& image, const AffineTransform& transform, PreviewPoint center,
                           PreviewDrawingTarget& target, bool interpolate) const {
  if (!(scale_ > 0) || !std::isfinite(scale_)) return;
  const PreviewPoint c = clampedCenter(center);
  const double s = scale_;
  const double W = imageSize_.width;
  const double H = imageSize_.height;

  // Upright pixel (u, v) lands at (width / 2 + (u - cx·W)·s, height / 2 + (v - cy·H)·s) counted
  // from the top; the target's y axis points up.
  const double moveX = size_.width * 0.5 - W * c.x * s;
  const double moveY = 0.5 * size_.height - H * (1 - c.y) * s;

  // Which stored pixels the pane shows: the pane mapped back into the image's own pixel space.
  const AffineTransform placement = AffineTransform::concatenating(
      transform, AffineTransform{s, 0, 0, s, moveX, moveY});
  const std::optional<AffineTransform> back = placement.inverted();
  if (!back) return;
  const PreviewRect seen = back->apply(PreviewRect{0, 0, size_.width, size_.height});
  const double imageWidth = image.width();
  const double imageHeight = image.height();
  const double minX = std::max(std::floor(seen.x), 0.0);
  const double minY = std::max(std::floor(seen.y), 0.0);
  const double maxX = std::min(std::ceil(seen.x + seen.width), imageWidth);
  const double maxY = std::min(std::ceil(seen.y + seen.height), imageHeight);
  if (!(maxX > minX) || !(maxY > minY)) return;

  target.saveState();
  target.clip(PreviewRect{0, 0, size_.width, size_.height});
  target.translate(moveX, moveY);
  target.scale(s, s);
  target.concatenate(transform);
  if (minX == 0 && minY == 0 && maxX == imageWidth && maxY == imageHeight) {
    target.drawImage(image, PreviewRect{0, 0, imageWidth, imageHeight}, interpolate);
  } else {
    // The image's rows run top down: the visible rectangle's top edge (max y) is its first row.
    const PixelRect piece{static_cast<int64_t>(minX), static_cast<int64_t>(imageHeight - maxY),
                          static_cast<int64_t>(maxX - minX), static_cast<int64_t>(maxY - minY)};
    if (const std::optional<RasterImage> visible = cropped(image, piece)) {
      target.drawImage(*visible, PreviewRect{minX, minY, maxX - minX, maxY - minY}, interpolate);
    }
  }
  target.restoreState();
}

}  // namespace orbisk
