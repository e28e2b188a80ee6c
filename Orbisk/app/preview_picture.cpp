/*
 * Prepares a photo for repeated drawing: the colour converter writes an sRGB copy, Qt turns it
 * into the painter's format, and the constructor scales it down by halves until both sides are
 * small. The finished object is only read: locate() finds a crop's rectangle from its offset in
 * the shared buffer, and levelShowing() chooses the smallest picture with enough pixels.
 */
#include "Orbisk/app/preview_picture.h"

#include <algorithm>
#include <cstring>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/drawing.h"

namespace orbisk {
namespace {

// Halvings stop once the picture is this small along both axes.
constexpr int kSmallestHalving = 256;

}  // namespace

std::shared_ptr<const PreviewPicture> PreviewPicture::make(RasterImage image) {
  // The byte order here has to match BitmapFormat::rgbx8, since the converter writes straight into
  // this image.
  QImage converted(image.width(), image.height(), QImage::Format_RGBX8888);
  if (converted.isNull()) throw PhotoProcessingError::invalidJPEG();
  // The converter leaves the fourth byte alone; RGBX wants it opaque.
  std::memset(converted.bits(), 0xFF, static_cast<size_t>(converted.sizeInBytes()));
  // Source and target have the same size, so only the colours change and no interpolation is
  // needed.
  if (!drawScaled(image, BitmapFormat::rgbx8, converted.bits(), converted.width(), converted.height(),
                  static_cast<size_t>(converted.bytesPerLine()), Interpolation::none)) {
    throw PhotoProcessingError::invalidJPEG();
  }
  // The raster painter draws its own 32-bit format without converting on every paint.
  converted.convertTo(QImage::Format_RGB32);
  return std::shared_ptr<const PreviewPicture>(new PreviewPicture(std::move(image), std::move(converted)));
}

PreviewPicture::PreviewPicture(RasterImage image, QImage full) : image_(std::move(image)), full_(std::move(full)) {
  const QImage* previous = &full_;
  while (previous->width() > kSmallestHalving || previous->height() > kSmallestHalving) {
    const int width = std::max(1, previous->width() / 2);
    const int height = std::max(1, previous->height() / 2);
    // Each side is halved and rounded down by itself, so the aspect ratio may shift slightly: 500
    // x 375 becomes 250 x 187.
    halvings_.push_back(previous->scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // push_back may have moved the earlier images, so the pointer is renewed on every pass.
    previous = &halvings_.back();
  }
}

std::optional<QRect> PreviewPicture::locate(const RasterImage& piece) const {
  // A piece that starts before the picture is refused here, which keeps the subtraction below from
  // wrapping.
  if (piece.buffer() != image_.buffer() || piece.offset() < image_.offset()) return std::nullopt;
  if (piece.bytesPerRow() != image_.bytesPerRow() || piece.bitsPerPixel() != image_.bitsPerPixel()) return std::nullopt;
  if (image_.bitsPerPixel() % 8 != 0 || image_.bytesPerRow() == 0) return std::nullopt;
  const size_t delta = piece.offset() - image_.offset();
  const size_t row = delta / image_.bytesPerRow();
  // The remainder is a byte position within the row: byte 40 at 4 bytes per pixel is column 10.
  const size_t column = delta % image_.bytesPerRow() / static_cast<size_t>(image_.bitsPerPixel() / 8);
  const QRect rect(static_cast<int>(column), static_cast<int>(row), piece.width(), piece.height());
  if (!full_.rect().contains(rect)) return std::nullopt;
  return rect;
}

std::pair<const QImage*, QRectF> PreviewPicture::levelShowing(const QRect& source, QSizeF size) const {
  const QImage* chosen = &full_;
  QRectF chosenRect(source);
  for (const QImage& halving : halvings_) {
    const double fx = static_cast<double>(halving.width()) / full_.width();
    const double fy = static_cast<double>(halving.height()) / full_.height();
    const QRectF rect(source.x() * fx, source.y() * fy, source.width() * fx, source.height() * fy);
    // Sizes only shrink along the list, so nothing after this one can be large enough. The full
    // picture is the answer when even the first halving is too small, whether or not it reaches
    // `size` itself.
    if (rect.width() < size.width() || rect.height() < size.height()) break;
    chosen = &halving;
    chosenRect = rect;
  }
  return {chosen, chosenRect};
}

}  // namespace orbisk
