#pragma once

#include <QObject>

#include "Orbisk/app/preview/preview_zoom.h"
#include "OrbiskCore/preview/preview_source.h"

namespace orbisk::app {

// The zoom and the centre shared by the two panes of the preview screen. Each pane draws from it
// and writes to it; it notifies only when a value really changes, so a pane that writes what the
// other just published causes no further round. The centre is kept as written (a pane clamps it
// to what its own size allows when drawing). Confined to the GUI thread.
class PreviewPosition : public QObject {
  Q_OBJECT

 public:
  explicit PreviewPosition(QObject* parent = nullptr) : QObject(parent) {}

  PreviewZoom zoom() const { return zoom_; }
  // Normalised upright-photo coordinates: (0.5, 0.5) is the middle.
  PreviewPoint center() const { return center_; }

  void setZoom(PreviewZoom zoom) {
    if (zoom == zoom_) return;
    zoom_ = zoom;
    emit zoomChanged();
    emit changed();
  }
  void setCenter(PreviewPoint center) {
    if (center == center_) return;
    center_ = center;
    emit changed();
  }
  // Fit, centred: how a newly chosen photo starts.
  void reset() {
    const bool zoomDiffers = zoom_ != PreviewZoom::fit;
    const bool centerDiffers = !(center_ == PreviewPoint{0.5, 0.5});
    zoom_ = PreviewZoom::fit;
    center_ = {0.5, 0.5};
    if (zoomDiffers) emit zoomChanged();
    if (zoomDiffers || centerDiffers) emit changed();
  }

 signals:
  void zoomChanged();
  // Zoom or centre changed.
  void changed();

 private:
  PreviewZoom zoom_ = PreviewZoom::fit;
  PreviewPoint center_{0.5, 0.5};
};

}  // namespace orbisk::app
