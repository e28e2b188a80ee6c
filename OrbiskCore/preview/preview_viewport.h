#pragma once

#include <optional>

#include "OrbiskCore/platform/drawing.h"
#include "OrbiskCore/platform/raster_image.h"
#include "OrbiskCore/preview/preview_source.h"

namespace orbisk {

// What the preview viewport draws into: a drawing surface whose user space starts as the pane's
// own, with the origin at the pane's bottom-left corner and y pointing up (a y-down toolkit
// flips once before handing itself over). Transforms apply to what is drawn afterwards, each one
// first to the drawn coordinates (as a painter's translate/scale/setTransform(combine) do).
class PreviewDrawingTarget {
 public:
  virtual ~PreviewDrawingTarget() = default;

  virtual void saveState() = 0;
  virtual void restoreState() = 0;
  virtual void translate(double x, double y) = 0;
  virtual void scale(double x, double y) = 0;
  virtual void concatenate(const AffineTransform& transform) = 0;
  // Intersects the clip with `rect` given in the current user space.
  virtual void clip(const PreviewRect& rect) = 0;
  // Draws the whole of `image` into `destination` (current user space), its first row at the
  // rectangle's top (largest y). `smooth`: high-quality interpolation, otherwise nearest pixel.
  virtual void drawImage(const RasterImage& image, const PreviewRect& destination, bool smooth) = 0;
};

// The zoom-and-pan arithmetic of one preview pane. A centre is a point of the upright picture in
// fractions: (0, 0) its top-left corner, (1, 1) its bottom-right. View points run right and down
// from the pane's top-left corner. A plain value; every operation is pure.
class PreviewViewport {
 public:
  // `magnification` in device pixels per image pixel (absent: fit the whole picture, enlarging a
  // small one); `displayScale` is the display's device pixels per view point.
  PreviewViewport(PreviewSize size, PreviewSize imageSize, std::optional<double> magnification, double displayScale);

  const PreviewSize& size() const { return size_; }
  const PreviewSize& imageSize() const { return imageSize_; }
  // View points per image pixel.
  double scale() const { return scale_; }

  // The picture is larger than the pane along some axis (by more than a rounding error).
  bool canPan() const;
  // `center` kept where the pane stays covered: an axis that is wholly visible is held at 0.5,
  // others are clamped to the half visible fraction from either edge (not a number: that fraction).
  PreviewPoint clampedCenter(PreviewPoint center) const;
  // The centre after dragging the picture by `movement` view points (the picture follows the pointer).
  PreviewPoint panning(PreviewPoint from, PreviewPoint movement) const;
  // The picture position under the view point `point`, clamped to 0...1.
  PreviewPoint imagePoint(PreviewPoint point, PreviewPoint center) const;
  // The centre that puts the picture position `imagePoint` under the view point `point` (as far as
  // the pane stays covered: clamped as clampedCenter). With imagePoint of another viewport, this
  // zooms about the pointer.
  PreviewPoint centerShowing(PreviewPoint imagePoint, PreviewPoint point) const;

  // The stored pixels of a `storedWidth` x `storedHeight` picture, turned upright by `transform`,
  // that the pane shows around `center`: the pane mapped back into the picture's own pixels,
  // rounded outward to whole pixels and kept within the picture, rows counted from the top.
  // Absent when nothing of the picture is visible or the scale is not a positive finite number.
  std::optional<PixelRect> visiblePixels(double storedWidth, double storedHeight, const AffineTransform& transform,
                                         PreviewPoint center) const;

  // Draws the part of `image` (stored orientation, of the source's stored size) visible around
  // `center`, turned upright by `transform` (PreviewSource::displayTransform), clipped to the pane.
  // Only the visible pixels are handed to the target; nothing is drawn for a scale that is not a
  // positive finite number or when nothing of the picture is visible. Leaves the target's state
  // as it found it.
  void draw(const RasterImage& image, const AffineTransform& transform, PreviewPoint center,
            PreviewDrawingTarget& target, bool interpolate) const;

  // Draws `piece`, the stored pixels `where` of a `storedSize` picture that were made apart from
  // the rest (an enhanced detail), exactly where and as draw() would draw those pixels of the whole
  // picture, so it can be laid over another version of it; only its visible part is handed over.
  void drawPiece(const RasterImage& piece, const PixelRect& where, PreviewSize storedSize,
                 const AffineTransform& transform, PreviewPoint center, PreviewDrawingTarget& target,
                 bool interpolate) const;

 private:
  // Where upright pixel (u, v) lands, in the target's y-up space: translate by the result, scale
  // by scale(), then `transform`.
  PreviewPoint placementOffset(PreviewPoint center) const;
  double halfVisibleX() const;
  double halfVisibleY() const;

  PreviewSize size_;
  PreviewSize imageSize_;
  double scale_ = 0.0;
};

}  // namespace orbisk
