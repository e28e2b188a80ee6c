/*
 * Draws a photo in a pane and turns mouse, wheel and keys into changes of zoom and centre. The
 * canvas keeps no position of its own: input calls the shared PreviewPosition, whose changed
 * signal brings every canvas on it to positionChanged() and a repaint. viewport() is the common
 * starting point; it combines pane size, photo size, zoom and screen scale, and gives nothing when
 * there is no picture or no room, so the handlers test it before acting.
 */
#include "Orbisk/app/preview/preview_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include "Orbisk/app/style/theme.h"

namespace orbisk::app {
namespace {

PreviewPoint toPoint(QPointF point) { return {point.x(), point.y()}; }

}  // namespace

PreviewCanvas::PreviewCanvas(PreviewPosition& position, QWidget* parent) : QWidget(parent), position_(position) {
  // Every paint covers the whole dirty area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Tab reaches the panes for the arrow keys; a click does not take focus (no ring while dragging).
  setFocusPolicy(Qt::TabFocus);
  connect(&position_, &PreviewPosition::changed, this, &PreviewCanvas::positionChanged);
}

void PreviewCanvas::setPicture(std::shared_ptr<const PreviewPicture> picture, const AffineTransform& displayTransform,
                               PreviewSize displaySize) {
  // The preview screen calls this on each refresh, panning included, so an unchanged picture has
  // to return early and keep its downscales. Pictures are compared by pointer: new pixels are
  // noticed only when they come in a new object.
  if (picture == picture_ && displayTransform == displayTransform_ && displaySize == displaySize_) return;
  picture_ = std::move(picture);
  displayTransform_ = displayTransform;
  displaySize_ = displaySize;
  scaled_ = {};
  updateCursor();
  update();
}

void PreviewCanvas::clearPicture() {
  setOverlays({});
  setPicture(nullptr, {}, {});
}

void PreviewCanvas::setOverlays(std::vector<Overlay> overlays) {
  // Painting dereferences each piece, so entries without one are dropped here.
  std::erase_if(overlays, [](const Overlay& overlay) { return !overlay.piece; });
  if (overlays == overlays_) return;
  // Pieces that stay keep their downscales: a list that grows by one piece makes only its own.
  std::vector<PreviewScaledCache> scaled(overlays.size());
  for (size_t i = 0; i < overlays.size(); ++i) {
    const auto kept = std::find(overlays_.begin(), overlays_.end(), overlays[i]);
    // A cache can be moved out because the old list is replaced right below. overlaysScaled_ must
    // stay index for index with overlays_: going from A, B to A, B, C moves two caches and leaves
    // only the third empty.
    if (kept != overlays_.end()) scaled[i] = std::move(overlaysScaled_[static_cast<size_t>(kept - overlays_.begin())]);
  }
  overlays_ = std::move(overlays);
  overlaysScaled_ = std::move(scaled);
  updateCursor();
  update();
}

std::optional<PixelRect> PreviewCanvas::visiblePixels() const {
  const std::optional<PreviewViewport> view = viewport();
  if (!view) return std::nullopt;
  // viewport() returned something, so there is a picture or at least one overlay, and front() is
  // valid.
  const RasterImage* image = picture_ ? &picture_->image() : nullptr;
  const double storedWidth = image ? image->width() : overlays_.front().storedSize.width;
  const double storedHeight = image ? image->height() : overlays_.front().storedSize.height;
  return view->visiblePixels(storedWidth, storedHeight, displayTransform_, position_.center());
}

std::optional<PreviewViewport> PreviewCanvas::viewport() const {
  if ((!picture_ && overlays_.empty()) || width() <= 0 || height() <= 0) return std::nullopt;
  // Written as a negated comparison so that NaN is turned away along with zero and negative sizes.
  if (!(displaySize_.width > 0) || !(displaySize_.height > 0)) return std::nullopt;
  // Without a window the screen's scale is unknown: one device pixel per point.
  const double displayScale = window() && window()->windowHandle() ? devicePixelRatioF() : 1.0;
  return PreviewViewport({static_cast<double>(width()), static_cast<double>(height())}, displaySize_,
                         previewMagnification(position_.zoom()), displayScale);
}

void PreviewCanvas::zoomStep(int direction, std::optional<QPointF> about) {
  const std::optional<PreviewViewport> view = viewport();
  if (!view) return;
  const double displayScale = window() && window()->windowHandle() ? devicePixelRatioF() : 1.0;
  // Fit has no fixed magnification, so its place among the steps is worked out from this pane: a
  // fit scale of 0.125 on a screen of scale 2 passes 0.25 to steppedZoom().
  const PreviewViewport fit({static_cast<double>(width()), static_cast<double>(height())}, displaySize_, std::nullopt,
                            displayScale);
  const PreviewZoom zoom = steppedZoom(position_.zoom(), direction, fit.scale() * displayScale);
  if (zoom == position_.zoom()) return;
  if (about) {
    // The detail under the pointer is looked up with the old viewport and centre; the new centre
    // is then solved so that it lands on the same spot.
    const PreviewPoint detail = view->imagePoint(toPoint(*about), position_.center());
    const PreviewViewport zoomed({static_cast<double>(width()), static_cast<double>(height())}, displaySize_,
                                 previewMagnification(zoom), displayScale);
    position_.setCenter(zoomed.centerShowing(detail, toPoint(*about)));
  }
  position_.setZoom(zoom);
}

QSize PreviewCanvas::sizeHint() const { return {400, 300}; }
QSize PreviewCanvas::minimumSizeHint() const { return {120, 90}; }

bool PreviewCanvas::event(QEvent* event) {
  // Moving to a screen with another scale changes what 100% means and whether the view can pan.
  if (event->type() == QEvent::ScreenChangeInternal) {
    updateCursor();
    update();
  }
  return QWidget::event(event);
}

void PreviewCanvas::paintEvent(QPaintEvent* event) {
  // The screen's scale may have changed since the last paint (another display, another setting).
  updateCursor();
  QPainter painter(this);
  // WA_OpaquePaintEvent means Qt clears nothing beforehand, so the pane colour must go down first,
  // also where no picture reaches.
  painter.fillRect(event->rect(), theme::previewPane());
  if (const std::optional<PreviewViewport> view = viewport()) {
    // Only Fit asks for smooth drawing; the other zooms pass false. Picture and overlays get the
    // same flag, so they are sampled alike.
    const bool smooth = position_.zoom() == PreviewZoom::fit;
    if (picture_) {
      PreviewPainterTarget target(painter, height(), picture_.get(), &scaled_);
      view->draw(picture_->image(), displayTransform_, position_.center(), target, smooth);
    }
    for (size_t i = 0; i < overlays_.size(); ++i) {
      const Overlay& overlay = overlays_[i];
      PreviewPainterTarget target(painter, height(), overlay.piece.get(), &overlaysScaled_[i]);
      view->drawPiece(overlay.piece->image(), overlay.where, overlay.storedSize, displayTransform_, position_.center(),
                      target, smooth);
    }
  }
  // Round the pane's corners over the picture: cheaper than clipping every image to a path.
  QPainterPath corners;
  corners.addRect(rect());
  QPainterPath inside;
  inside.addRoundedRect(QRectF(rect()), theme::kPreviewPaneRadius, theme::kPreviewPaneRadius);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(corners.subtracted(inside), palette().color(QPalette::Window));
  if (hasFocus()) {
    // The ring is 2 wide and centred on its path, so the inset of 1 keeps it inside the pane; the
    // radius shrinks by the same 1 to follow the corner.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), theme::kPreviewPaneRadius - 1,
                            theme::kPreviewPaneRadius - 1);
  }
}

void PreviewCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateCursor();
}

void PreviewCanvas::positionChanged() {
  updateCursor();
  update();
}

// A drag in progress wins over the open hand; with nothing to pan, the widget's own cursor is
// removed and the parent's shows.
void PreviewCanvas::updateCursor() {
  const std::optional<PreviewViewport> view = viewport();
  std::optional<Qt::CursorShape> shape;
  if (lastDragPoint_) {
    shape = Qt::ClosedHandCursor;
  } else if (view && view->canPan()) {
    shape = Qt::OpenHandCursor;
  }
  // Only tell the window system when the cursor really changes (this runs on every paint).
  const std::optional<Qt::CursorShape> current =
      testAttribute(Qt::WA_SetCursor) ? std::optional(cursor().shape()) : std::nullopt;
  if (shape == current) return;
  if (shape) {
    setCursor(*shape);
  } else {
    unsetCursor();
  }
}

// movement is how far the picture itself shifts, in widget units: positive x moves it right and
// brings its left part into view.
void PreviewCanvas::pan(const PreviewViewport& viewport, QPointF movement) {
  position_.setCenter(viewport.panning(position_.center(), toPoint(movement)));
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
  const std::optional<PreviewViewport> view = viewport();
  if (event->button() != Qt::LeftButton || !view) return QWidget::mousePressEvent(event);
  if (view->canPan()) {
    lastDragPoint_ = event->position();
    updateCursor();
  }
  event->accept();
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!lastDragPoint_) return QWidget::mouseMoveEvent(event);
  if (const std::optional<PreviewViewport> view = viewport()) pan(*view, event->position() - *lastDragPoint_);
  // Moves are relative to the last event: a pointer going from 100 to 110 to 115 pans by 10 and
  // then by 5.
  lastDragPoint_ = event->position();
  event->accept();
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  lastDragPoint_.reset();
  updateCursor();
  event->accept();
}

void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  const std::optional<PreviewViewport> view = viewport();
  if (event->button() != Qt::LeftButton || !view) return QWidget::mouseDoubleClickEvent(event);
  if (position_.zoom() == PreviewZoom::fit) {
    // The detail under the pointer becomes the middle of both panes at 100%.
    position_.setCenter(view->imagePoint(toPoint(event->position()), position_.center()));
    position_.setZoom(PreviewZoom::actual);
  } else {
    position_.setZoom(PreviewZoom::fit);
  }
  event->accept();
}

void PreviewCanvas::wheelEvent(QWheelEvent* event) {
  const std::optional<PreviewViewport> view = viewport();
  if (view && (event->modifiers() & Qt::ControlModifier)) {
    // A touchpad sends many small turns: a step for every notch's worth, about the pointer.
    zoomWheel_ += event->angleDelta().y();
    // The remainder stays for the next event: three turns of 40 make one step, and a turn of 300
    // makes two and leaves 60.
    while (std::abs(zoomWheel_) >= 120) {
      const int direction = zoomWheel_ > 0 ? 1 : -1;
      zoomWheel_ -= direction * 120;
      zoomStep(direction, event->position());
    }
    event->accept();
    return;
  }
  // Ignoring the event lets a parent scroll instead when the photo already fits.
  if (!view || !view->canPan()) {
    event->ignore();
    return;
  }
  // Pixel deltas are used as they come; otherwise 120 units of angle move by kLineStep, so 60
  // units move by half of it.
  QPointF movement = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                   : QPointF(event->angleDelta()) / 120.0 * kLineStep;
  // A plain wheel turned with Shift held moves sideways.
  if (movement.x() == 0 && (event->modifiers() & Qt::ShiftModifier)) movement = {movement.y(), 0};
  pan(*view, movement);
  event->accept();
}

}  // namespace orbisk::app

namespace orbisk::app {

// Left gives a positive x because the picture has to shift right to show more of its left side;
// the other arrows follow the same rule.
void PreviewCanvas::keyPressEvent(QKeyEvent* event) {
  const std::optional<PreviewViewport> view = viewport();
  // An arrow shows more of the picture on its side, as scrolling would.
  QPointF movement;
  switch (event->key()) {
    case Qt::Key_Left: movement = {kKeyStep, 0}; break;
    case Qt::Key_Right: movement = {-kKeyStep, 0}; break;
    case Qt::Key_Up: movement = {0, kKeyStep}; break;
    case Qt::Key_Down: movement = {0, -kKeyStep}; break;
    default: return QWidget::keyPressEvent(event);
  }
  if (!view || !view->canPan()) return QWidget::keyPressEvent(event);
  pan(*view, movement);
  event->accept();
}

}  // namespace orbisk::app
