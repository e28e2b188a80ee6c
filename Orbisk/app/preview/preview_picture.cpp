/*
 * Turns a photo into pictures the painter can draw at once, then answers questions about them.
 * make() fills a 32-bit sRGB copy, by direct copy where the samples allow it and through the
 * colour converter otherwise, and the private constructor adds a chain of ever smaller halvings.
 * After that nothing changes: locate() maps a crop back to its place by comparing buffer offsets,
 * and levelShowing() picks the picture to draw from.
 */
#include "Orbisk/app/preview/preview_picture.h"

#include <algorithm>
#include <cstdint>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/drawing.h"

namespace orbisk::app {
namespace {

// Halvings stop once the picture is this small along both axes.
constexpr int kSmallestHalving = 256;

// Each argument must fit in a byte, or it spills into the lane above: opaque(0x12, 0x34, 0x56) is
// 0xFF123456.
constexpr uint32_t opaque(uint32_t red, uint32_t green, uint32_t blue) {
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

// Untagged 8-bit pictures are sRGB already: their samples are copied straight into `out`.
bool copySRGB(const RasterImage& image, QImage& out) {
  // Every refusal comes before the first write to `out`, so make() can hand the same image on to
  // convertToSRGB().
  if (!image.iccProfile().empty() || image.bitsPerComponent() != 8) return false;
  const ColorModel model = image.colorModel();
  const int bits = image.bitsPerPixel();
  const bool rgb = model == ColorModel::rgb &&
                   (bits == 24 || (bits == 32 && (image.alphaInfo() == AlphaInfo::noneSkipLast)));
  const bool gray = model == ColorModel::monochrome && bits == 8;
  if (!rgb && !gray) return false;
  const int step = bits / 8;
  const int width = image.width();
  const int height = image.height();
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = image.row(y);
    // Whole words are stored, not single bytes, so the layout is right for Format_RGB32 on either
    // byte order.
    auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
    if (gray) {
      for (int x = 0; x < width; ++x) line[x] = opaque(in[x], in[x], in[x]);
    } else {
      for (int x = 0; x < width; ++x, in += step) line[x] = opaque(in[0], in[1], in[2]);
    }
  }
  return true;
}

// Anything else goes through the colour converter, which writes R, G, B, skipped bytes; those are
// then turned into the painter's 0xAARRGGBB words in place.
bool convertToSRGB(const RasterImage& image, QImage& out) {
  // `out` serves as the converter's buffer too: both layouts take four bytes per pixel, so the
  // stride fits as well.
  if (!drawScaled(image, BitmapFormat::rgbx8, out.bits(), out.width(), out.height(),
                  static_cast<size_t>(out.bytesPerLine()), Interpolation::none)) {
    return false;
  }
  const int width = out.width();
  const int height = out.height();
  for (int y = 0; y < height; ++y) {
    uint8_t* bytes = out.scanLine(y);
    auto* line = reinterpret_cast<uint32_t*>(bytes);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = bytes + 4 * x;
      // `p` and line[x] are the same four bytes; the three samples are read before the word
      // replaces them.
      line[x] = opaque(p[0], p[1], p[2]);
    }
  }
  return true;
}

// Each pixel the mean of a 2 x 2 block (a last odd row or column is left out).
QImage halved(const QImage& image) {
  // A side of one pixel stays one pixel instead of becoming zero: 5 x 1 gives 2 x 1.
  QImage out(std::max(1, image.width() / 2), std::max(1, image.height() / 2), QImage::Format_RGB32);
  const int width = out.width();
  const int height = out.height();
  // A picture one pixel wide or high averages that pixel with itself.
  const int nextColumn = image.width() > 1 ? 1 : 0;
  const int nextRow = image.height() > 1 ? 1 : 0;
  for (int y = 0; y < height; ++y) {
    const auto* top = reinterpret_cast<const uint32_t*>(image.constScanLine(2 * y));
    const auto* bottom = reinterpret_cast<const uint32_t*>(image.constScanLine(2 * y + nextRow));
    auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // The added 2 per lane rounds to nearest: blues of 10, 11, 11 and 13 sum to 45, and 47 >> 2
      // gives 11.
      const uint32_t a = top[2 * x], b = top[2 * x + nextColumn], c = bottom[2 * x], d = bottom[2 * x + nextColumn];
      // Red and blue in one sum, green in another; each lane has room for four bytes plus rounding.
      const uint32_t redBlue = ((a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF) + 0x20002) >> 2;
      const uint32_t green = ((a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00) + 0x200) >> 2;
      // The shift drops the low two bits of red's sum into the gap above blue; the masks clear
      // such strays.
      line[x] = 0xFF000000u | (redBlue & 0xFF00FF) | (green & 0xFF00);
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const PreviewPicture> PreviewPicture::make(RasterImage image) {
  QImage converted(image.width(), image.height(), QImage::Format_RGB32);
  // A null image has no scan lines to write to, so this must come before the conversion.
  if (converted.isNull()) throw PhotoProcessingError::invalidJPEG();
  if (!copySRGB(image, converted) && !convertToSRGB(image, converted)) throw PhotoProcessingError::invalidJPEG();
  return std::shared_ptr<const PreviewPicture>(new PreviewPicture(std::move(image), std::move(converted)));
}

PreviewPicture::PreviewPicture(RasterImage image, QImage full) : image_(std::move(image)), full_(std::move(full)) {
  const QImage* previous = &full_;
  // Goes on while either side is too long: 4000 x 3000 gives 2000 x 1500, 1000 x 750, 500 x 375
  // and 250 x 187. A picture within the limit gets no halvings.
  while (previous->width() > kSmallestHalving || previous->height() > kSmallestHalving) {
    halvings_.push_back(halved(*previous));
    // Taken afresh after each push_back, which may move the vector's elements.
    previous = &halvings_.back();
  }
}

std::optional<QRect> PreviewPicture::locate(const RasterImage& piece) const {
  if (piece.buffer() != image_.buffer() || piece.offset() < image_.offset()) return std::nullopt;
  if (piece.bytesPerRow() != image_.bytesPerRow() || piece.bitsPerPixel() != image_.bitsPerPixel()) return std::nullopt;
  if (image_.bitsPerPixel() % 8 != 0 || image_.bytesPerRow() == 0) return std::nullopt;
  // With 300 bytes per row and 3 per pixel, a delta of 1530 is row 5 and byte 30, hence column 10.
  const size_t delta = piece.offset() - image_.offset();
  const size_t row = delta / image_.bytesPerRow();
  const size_t column = delta % image_.bytesPerRow() / static_cast<size_t>(image_.bitsPerPixel() / 8);
  const QRect rect(static_cast<int>(column), static_cast<int>(row), piece.width(), piece.height());
  // Also turns away an offset that falls in the padding after a row's last pixel.
  if (!full_.rect().contains(rect)) return std::nullopt;
  return rect;
}

std::pair<const QImage*, QRectF> PreviewPicture::levelShowing(const QRect& source, QSizeF size) const {
  const QImage* chosen = &full_;
  QRectF chosenRect(source);
  for (const QImage& halving : halvings_) {
    // Measured from the real sizes, since halving rounds down: 3000 rows end as 187, not 187.5.
    const double fx = static_cast<double>(halving.width()) / full_.width();
    const double fy = static_cast<double>(halving.height()) / full_.height();
    const QRectF rect(source.x() * fx, source.y() * fy, source.width() * fx, source.height() * fy);
    // Later halvings are smaller still, so the first that falls short ends the search. For all of
    // 4000 x 3000 at 900 x 675, the 1000 x 750 one is chosen.
    if (rect.width() < size.width() || rect.height() < size.height()) break;
    chosen = &halving;
    chosenRect = rect;
  }
  // The pointer refers to a member, so it is valid only while this PreviewPicture lives.
  return {chosen, chosenRect};
}

}  // namespace orbisk::app
