#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include "Orbisk/app/preview/preview_picture.h"
#include "OrbiskCore/preview/preview_viewport.h"

class QPainter;

namespace orbisk::app {

// What one pane keeps between paints: its picture smoothly scaled to the size it was last shown
// at, so that a repaint at Fit is a plain copy of a few hundred thousand pixels.
struct PreviewScaledCache {
  qint64 key = 0;
  QRect source;
  QSize size;
  QImage image;
};

// The preview viewport's drawing target over a QPainter. The painter's y axis points down, the
// target's up: the constructor flips it once over a pane `height` points tall, and drawImage()
// flips each picture back so that its first row lands at the rectangle's top. Pieces of
// `picture`'s image are drawn from its ready-made sRGB copy; anything else is converted on the
// spot. A smooth draw that shrinks goes through `cache` (may be null) and the picture's halvings.
// Sizes are worked out in device pixels from the painter's device transform. The painter's
// state is restored on destruction.
class PreviewPainterTarget final : public PreviewDrawingTarget {
 public:
  PreviewPainterTarget(QPainter& painter, double height, const PreviewPicture* picture, PreviewScaledCache* cache);
  ~PreviewPainterTarget() override;
  PreviewPainterTarget(const PreviewPainterTarget&) = delete;
  PreviewPainterTarget& operator=(const PreviewPainterTarget&) = delete;

  void saveState() override;
  void restoreState() override;
  void translate(double x, double y) override;
  void scale(double x, double y) override;
  void concatenate(const AffineTransform& transform) override;
  void clip(const PreviewRect& rect) override;
  void drawImage(const RasterImage& image, const PreviewRect& destination, bool smooth) override;

 private:
  // Draws `source` of the picture at `size` device pixels, smoothly shrunk once and then cached.
  void drawShrunk(const PreviewPicture& picture, const QRect& source, const QRectF& target, QSize size);

  QPainter& painter_;
  const PreviewPicture* picture_;
  PreviewScaledCache* cache_;
};

}  // namespace orbisk::app
