#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QRect>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk::app {

// A photo's picture made ready for the screen: the picture itself (stored orientation), the same
// pixels converted once to 8-bit sRGB in the painter's native format, and successive halvings of
// them for drawing the whole picture small without resampling every pixel on every paint.
// Immutable once made; safe to share between threads.
class PreviewPicture {
 public:
  // Converts on the calling thread (meant for a worker): about 0.1 s for 12 MP. Throws
  // PhotoProcessingError::invalidJPEG when the picture's colours cannot be converted to sRGB.
  static std::shared_ptr<const PreviewPicture> make(RasterImage image);

  const RasterImage& image() const { return image_; }
  // The whole picture in sRGB, QImage::Format_RGB32, at its stored size.
  const QImage& full() const { return full_; }

  // Where `piece` lies in image() when it is a crop of it (shares its pixels); absent otherwise.
  std::optional<QRect> locate(const RasterImage& piece) const;

  // The smallest of full() and its halvings that still shows `source` (a rectangle of full())
  // with at least `size` pixels, and that rectangle in the returned image's own pixels.
  std::pair<const QImage*, QRectF> levelShowing(const QRect& source, QSizeF size) const;

 private:
  PreviewPicture(RasterImage image, QImage full);

  RasterImage image_;
  QImage full_;
  std::vector<QImage> halvings_;  // each half the size of the one before, down to about 256 pixels
};

}  // namespace orbisk::app
