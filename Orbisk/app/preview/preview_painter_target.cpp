#include "Orbisk/app/preview/preview_painter_target.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QPainter>
#include <QTransform>

namespace orbisk::app {

PreviewPainterTarget::PreviewPainterTarget(QPainter& painter, double height, const PreviewPicture* picture,
                                           PreviewScaledCache* cache)
    : painter_(painter), picture_(picture), cache_(cache) {
  painter_.save();
  painter_.translate(0, height);
  painter_.scale(1, -1);
}

PreviewPainterTarget::~PreviewPainterTarget() { painter_.restore(); }

void PreviewPainterTarget::saveState() { painter_.save(); }
void PreviewPainterTarget::restoreState() { painter_.restore(); }
void PreviewPainterTarget::translate(double x, double y) { painter_.translate(x, y); }
void PreviewPainterTarget::scale(double x, double y) { painter_.scale(x, y); }

void PreviewPainterTarget::concatenate(const AffineTransform& t) {
  painter_.setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

void PreviewPainterTarget::clip(const PreviewRect& rect) {
  painter_.setClipRect(QRectF(rect.x, rect.y, rect.width, rect.height), Qt::IntersectClip);
}

void PreviewPainterTarget::drawImage(const RasterImage& image, const PreviewRect& destination, bool smooth) {
  std::shared_ptr<const PreviewPicture> converted;
  const PreviewPicture* picture = picture_;
  std::optional<QRect> source = picture ? picture->locate(image) : std::nullopt;
  if (!source) {
    // Not a piece of the pane's picture: convert it now (slow, but correct).
    try {
      converted = PreviewPicture::make(image);
    } catch (const std::exception&) {
      return;
    }
    picture = converted.get();
    source = picture->full().rect();
  }

  painter_.save();
  // The picture's first row belongs at the rectangle's top, which is its largest y here.
  painter_.translate(0, 2 * destination.y + destination.height);
  painter_.scale(1, -1);
  const QRectF target(destination.x, destination.y, destination.width, destination.height);

  // How many device pixels the piece covers along its own two axes (the transform may turn it).
  const QTransform device = painter_.deviceTransform();
  const double shownWidth = std::hypot(device.m11(), device.m12()) * target.width();
  const double shownHeight = std::hypot(device.m21(), device.m22()) * target.height();

  if (smooth && (shownWidth < source->width() || shownHeight < source->height())) {
    const QSize size(std::max(1, static_cast<int>(std::lround(shownWidth))),
                     std::max(1, static_cast<int>(std::lround(shownHeight))));
    drawShrunk(*picture, *source, target, size);
  } else {
    // Enlarging smoothly (a small photo at Fit), or hard-edged pixels when zoomed.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter_.drawImage(target, picture->full(), *source);
  }
  painter_.restore();
}

void PreviewPainterTarget::drawShrunk(const PreviewPicture& picture, const QRect& source, const QRectF& target,
                                      QSize size) {
  PreviewScaledCache local;
  PreviewScaledCache& cache = cache_ ? *cache_ : local;
  const qint64 key = picture.full().cacheKey();
  if (cache.image.isNull() || cache.key != key || cache.source != source || cache.size != size) {
    // Scale from the smallest halving that still has enough pixels: cheap, and no aliasing.
    const auto [level, rect] = picture.levelShowing(source, size);
    const QImage piece = rect == QRectF(level->rect()) ? *level : level->copy(rect.toAlignedRect());
    cache.image = piece.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    cache.key = key;
    cache.source = source;
    cache.size = size;
  }
  // About one device pixel per cached pixel: copy, don't filter again.
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_.drawImage(target, cache.image);
}

}  // namespace orbisk::app
