#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/platform/drawing.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

struct PreviewPoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PreviewPoint&, const PreviewPoint&) = default;
};

struct PreviewSize {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

struct PreviewRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const PreviewRect&, const PreviewRect&) = default;
};

// A 2-D affine transform in the drawing convention: a point (x, y) maps to
// (a·x + c·y + tx, b·x + d·y + ty).
struct AffineTransform {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double tx = 0.0;
  double ty = 0.0;

  PreviewPoint apply(PreviewPoint point) const;
  // The bounding box of the four transformed corners of `rect`.
  PreviewRect apply(const PreviewRect& rect) const;
  // First `first`, then `then`.
  static AffineTransform concatenating(const AffineTransform& first, const AffineTransform& then);
  // Absent when the transform cannot be inverted (determinant 0 or not finite).
  std::optional<AffineTransform> inverted() const;

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// The transform that turns the stored w x h pixel rectangle (0, 0, w, h) upright for an EXIF
// orientation 1...8 in a drawing space whose y axis points up; the upright rectangle again starts
// at (0, 0). Anything outside 1...8 is taken as 1.
AffineTransform orientationTransform(int orientation, double width, double height);

// One photo loaded for before/after previewing: its decoded picture (as stored, not rotated), how
// to show it upright, its noise estimate, and the last enhanced version of it. Everything but the
// cache is fixed at construction and read without locking; the cache is guarded by a mutex that
// is never held while enhancing, so any number of threads may call enhanced() at once (the call
// that finishes last leaves its picture in the cache). Shared between the preview screen and its
// worker tasks through a shared_ptr; neither copyable nor movable.
class PreviewSource {
 public:
  // How the enhanced picture is made; PhotoEnhancer::apply, sharpening on every processor, unless
  // a test wraps it.
  using Enhance = std::function<RasterImage(const RasterImage&, const EnhancementOptions&, const CancellationToken&)>;

  // An orientation outside 1...8 is taken as 1.
  PreviewSource(RasterImage image, int orientation, NoiseEstimate noiseEstimate, Enhance enhance = {});
  PreviewSource(const PreviewSource&) = delete;
  PreviewSource& operator=(const PreviewSource&) = delete;

  const RasterImage& image() const { return image_; }
  int orientation() const { return orientation_; }
  const AffineTransform& displayTransform() const { return displayTransform_; }
  // The upright picture's size in pixels (width and height swapped for orientations 5...8).
  const PreviewSize& displaySize() const { return displaySize_; }
  const NoiseEstimate& noiseEstimate() const { return noiseEstimate_; }

  // The picture enhanced with `options` resolved against this photo's noise estimate, at the
  // stored size and orientation. When the cache holds a picture made with equal resolved options
  // it is returned at once (sharing its pixels, no cancellation check). Otherwise the picture is
  // made without holding the lock; the enhancer's errors are passed on, and a token cancelled
  // meanwhile raises CancellationError even when a picture was made. Only a successful call
  // replaces the cache.
  RasterImage enhanced(const EnhancementOptions& options, const CancellationToken& token) const;

  // The rectangle `region` of the stored picture (intersected with it) as enhanced() would give
  // it, bit for bit, made from that rectangle and the few pixels around it that the filters read
  // (PhotoEnhancer::applyToRegion), so that the detail on show can be ready long before the whole
  // picture. A cached picture made with equal resolved options is cropped instead. Nothing is
  // cached. Throws what enhanced() throws, and std::invalid_argument for a region that misses the
  // picture.
  RasterImage enhancedRegion(const EnhancementOptions& options, const PixelRect& region,
                             const CancellationToken& token) const;

 private:
  RasterImage image_;
  int orientation_;
  AffineTransform displayTransform_;
  PreviewSize displaySize_;
  NoiseEstimate noiseEstimate_;
  Enhance enhance_;
  mutable std::mutex lock_;
  mutable std::optional<std::pair<EnhancementOptions, RasterImage>> cached_;
};

}  // namespace orbisk
