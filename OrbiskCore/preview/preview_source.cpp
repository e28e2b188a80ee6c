/*
 * Works out how a stored picture is shown upright and makes its enhanced version, whole or in
 * part. The constructor settles the orientation, turns it into a transform and takes the display
 * size from the box this transform gives the stored rectangle. Both enhancing methods resolve the
 * options first, compare them with the single cached result under the lock, and compute with the
 * lock released on a miss. enhanced() fills the cache, while enhancedRegion() only reads it.
 */
#include "OrbiskCore/preview/preview_source.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/platform/machine_resources.h"

namespace orbisk {

PreviewPoint AffineTransform::apply(PreviewPoint point) const {
  return {a * point.x + c * point.y + tx, b * point.x + d * point.y + ty};
}

PreviewRect AffineTransform::apply(const PreviewRect& rect) const {
  const PreviewPoint corners[4] = {apply(PreviewPoint{rect.x, rect.y}),
                                   apply(PreviewPoint{rect.x + rect.width, rect.y}),
                                   apply(PreviewPoint{rect.x, rect.y + rect.height}),
                                   apply(PreviewPoint{rect.x + rect.width, rect.y + rect.height})};
  // Seeded from a real corner, not 0, so a box away from the origin stays right. Orientation 6 on
  // 400 x 300 sends the corners to (0, 400), (0, 0), (300, 400) and (300, 0): a 300 x 400 box.
  double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const PreviewPoint& corner : corners) {
    minX = std::min(minX, corner.x);
    maxX = std::max(maxX, corner.x);
    minY = std::min(minY, corner.y);
    maxY = std::max(maxY, corner.y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

AffineTransform AffineTransform::concatenating(const AffineTransform& first, const AffineTransform& then) {
  // Order matters: scaling by 2 and then moving by 3 gives tx = 3, the reverse gives tx = 6.
  return {first.a * then.a + first.b * then.c,
          first.a * then.b + first.b * then.d,
          first.c * then.a + first.d * then.c,
          first.c * then.b + first.d * then.d,
          first.tx * then.a + first.ty * then.c + then.tx,
          first.tx * then.b + first.ty * then.d + then.ty};
}

std::optional<AffineTransform> AffineTransform::inverted() const {
  const double determinant = a * d - b * c;
  // NaN compares unequal to 0, so the finite test is what stops it.
  if (determinant == 0.0 || !std::isfinite(determinant)) return std::nullopt;
  const double ia = d / determinant;
  const double ib = -b / determinant;
  const double ic = -c / determinant;
  const double id = a / determinant;
  // The offset goes back through the inverted linear part: scale 2 with tx = 6 inverts to scale
  // 0.5 with tx = -3, taking 10 back to 2.
  return AffineTransform{ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

AffineTransform orientationTransform(int orientation, double w, double h) {
  // Stored (x, y) with y up; the upright picture again has its corner at the origin.
  switch (orientation) {
    case 2:  // mirrored left to right
      return {-1, 0, 0, 1, w, 0};
    case 3:  // turned 180 degrees
      return {-1, 0, 0, -1, w, h};
    case 4:  // mirrored top to bottom
      return {1, 0, 0, -1, 0, h};
    case 5:  // transposed
      // From here on the axes swap, so an x offset is h and a y offset is w: here (0, 0) goes to
      // (h, w) and (w, h) to (0, 0).
      return {0, -1, -1, 0, h, w};
    case 6:  // shown turned 90 degrees clockwise
      return {0, -1, 1, 0, 0, w};
    case 7:  // transversed
      return {0, 1, 1, 0, 0, 0};
    case 8:  // shown turned 90 degrees counter-clockwise
      return {0, 1, -1, 0, h, 0};
    default:
      return {};
  }
}

namespace {

// Someone is watching: the sharpening takes every processor, as the denoiser does.
RasterImage enhanceOnEveryProcessor(const RasterImage& image, const EnhancementOptions& options,
                                    const CancellationToken& token) {
  return PhotoEnhancer::apply(image, options, token, MachineResources::activeProcessorCount());
}

}  // namespace

PreviewSource::PreviewSource(RasterImage image, int orientation, NoiseEstimate noiseEstimate, Enhance enhance)
    : image_(std::move(image)),
      orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1),
      noiseEstimate_(std::move(noiseEstimate)),
      enhance_(enhance ? std::move(enhance) : Enhance(&enhanceOnEveryProcessor)) {
  // Read from the member, since the parameter has been moved from.
  const double w = image_.width();
  const double h = image_.height();
  displayTransform_ = orientationTransform(orientation_, w, h);
  const PreviewRect upright = displayTransform_.apply(PreviewRect{0, 0, w, h});
  displaySize_ = {upright.width, upright.height};
}

RasterImage PreviewSource::enhanced(const EnhancementOptions& options, const CancellationToken& token) const {
  const EnhancementOptions resolved = options.resolved(noiseEstimate_);
  {
    const std::lock_guard<std::mutex> guard(lock_);
    // The copy is taken under the lock, as another thread may replace the entry.
    if (cached_ && cached_->first == resolved) return cached_->second;
  }
  RasterImage image = enhance_(image_, resolved, token);
  // A cancelled run throws here, before the earlier cached picture is touched.
  token.check();
  const std::lock_guard<std::mutex> guard(lock_);
  cached_.emplace(resolved, image);
  return image;
}

RasterImage PreviewSource::enhancedRegion(const EnhancementOptions& options, const PixelRect& region,
                                          const CancellationToken& token) const {
  // Resolved with the whole photo's estimate: the region's own noise must not decide the strength.
  const EnhancementOptions resolved = options.resolved(noiseEstimate_);
  {
    const std::lock_guard<std::mutex> guard(lock_);
    if (cached_ && cached_->first == resolved) {
      // Cropped under the lock for the same reason; an empty result becomes the exception below.
      if (std::optional<RasterImage> piece = cropped(cached_->second, region)) return *piece;
      throw std::invalid_argument("the region misses the picture");
    }
  }
  // Calls the enhancer directly, so an Enhance given to the constructor does not see region
  // requests.
  RasterImage piece =
      PhotoEnhancer::applyToRegion(image_, resolved, region, token, MachineResources::activeProcessorCount());
  token.check();
  return piece;
}

}  // namespace orbisk
