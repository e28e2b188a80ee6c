#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QWidget>

#include "Orbisk/app/preview/preview_painter_target.h"
#include "Orbisk/app/preview/preview_picture.h"
#include "Orbisk/app/preview/preview_position.h"
#include "OrbiskCore/preview/preview_viewport.h"

namespace orbisk::app {

// One pane of the preview screen: the original or the enhanced picture, drawn around the centre
// and at the zoom that both panes share. Zoomed views show hard-edged pixels at whole device
// pixels (100% is one photo pixel per device pixel on any screen); Fit is drawn smoothly from a
// cached downscale. Double-click zooms to 100% at the clicked detail, or back to Fit; dragging, the
// wheel and the arrow keys (when the pane has focus) move the shared centre, so the other pane
// follows; Ctrl+wheel zooms in or out one step about the detail under the pointer. Wheel events the
// pane cannot use (nothing to pan) are passed on to its parent. GUI thread only.
class PreviewCanvas : public QWidget {
  Q_OBJECT

 public:
  // Wheel units: precise (touchpad) deltas move by their points, a wheel notch by kLineStep points.
  static constexpr double kLineStep = 12.0;
  // An arrow key moves the view by this many points (keyboard users reach the panes with Tab).
  static constexpr double kKeyStep = 48.0;

  explicit PreviewCanvas(PreviewPosition& position, QWidget* parent = nullptr);

  // The picture to show with its source's upright transform and size; a null picture shows the
  // empty pane.
  void setPicture(std::shared_ptr<const PreviewPicture> picture, const AffineTransform& displayTransform,
                  PreviewSize displaySize);
  void clearPicture();
  const std::shared_ptr<const PreviewPicture>& picture() const { return picture_; }

  // A piece made apart from the picture, laid over it: the stored pixels `where` of a picture of
  // `storedSize` (stored orientation), drawn exactly where the picture has them. Pieces show even
  // while there is no picture yet.
  struct Overlay {
    std::shared_ptr<const PreviewPicture> piece;
    PixelRect where;
    PreviewSize storedSize;
    friend bool operator==(const Overlay&, const Overlay&) = default;
  };
  // The pieces to lay over the picture, each over those before it; null pieces are left out, and
  // an empty list removes them all.
  void setOverlays(std::vector<Overlay> overlays);
  const std::vector<Overlay>& overlays() const { return overlays_; }
  // The stored pixels of the picture (or of the overlays' picture) that the pane shows now.
  std::optional<PixelRect> visiblePixels() const;

  // The pane's zoom-and-pan arithmetic; absent without a picture or while the pane has no area.
  std::optional<PreviewViewport> viewport() const;
  // Zooms one step in (`direction` > 0) or out (steppedZoom), keeping the detail under the view
  // point `about` where it is, or the centre when no point is given. Nothing without a picture.
  void zoomStep(int direction, std::optional<QPointF> about = std::nullopt);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void positionChanged();
  void updateCursor();
  // Moves the shared centre as if the picture were dragged by `movement` points.
  void pan(const PreviewViewport& viewport, QPointF movement);

  PreviewPosition& position_;
  std::shared_ptr<const PreviewPicture> picture_;
  AffineTransform displayTransform_;
  PreviewSize displaySize_;
  PreviewScaledCache scaled_;
  std::vector<Overlay> overlays_;
  // The downscale of each overlay, at the same index.
  std::vector<PreviewScaledCache> overlaysScaled_;
  std::optional<QPointF> lastDragPoint_;
  // Ctrl+wheel turns not yet worth a zoom step (eighths of a degree; a notch is 120).
  int zoomWheel_ = 0;
};

}  // namespace orbisk::app
