// The preview panes: upright drawing for every orientation, one shared zoom and centre, and the
// pointer and wheel handling that moves both panes.
#include "Orbisk/app/preview/preview_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "Orbisk/app/preview/preview_picture.h"
#include "Orbisk/app/preview/preview_position.h"
#include "Orbisk/app/style/theme.h"
#include "OrbiskCore/platform/drawing.h"
#include "OrbiskCore/preview/preview_source.h"
#include "support/jpeg_fixtures.h"

namespace orbisk::app {
namespace {

constexpr int kPane = 200;

// An 8-bit RGB picture whose pixel (x, y) is colour(x, y).
RasterImage picture(int width, int height, const std::function<QRgb(int, int)>& colour) {
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bytesPerRow = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> bytes(layout.bytesPerRow * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const QRgb c = colour(x, y);
      uint8_t* p = &bytes[y * layout.bytesPerRow + x * 3];
      p[0] = static_cast<uint8_t>(qRed(c));
      p[1] = static_cast<uint8_t>(qGreen(c));
      p[2] = static_cast<uint8_t>(qBlue(c));
    }
  }
  return RasterImage(layout, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

// Red, green, blue and white quarters (top-left, top-right, bottom-left, bottom-right as stored).
QRgb quarters(int x, int y, int width, int height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!bottom) return right ? qRgb(0, 255, 0) : qRgb(255, 0, 0);
  return right ? qRgb(255, 255, 255) : qRgb(0, 0, 255);
}

// A picture in which every pixel tells where it is: red grows with x, green with y.
QRgb ramp(int x, int y) { return qRgb(x % 256, y % 256, (x / 256) * 16 + (y / 256)); }

// The pane's pixels in device pixels, and the colour under a view point.
QImage shot(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
QRgb colourAt(const QImage& image, QPointF point) {
  const double ratio = image.devicePixelRatio();
  return image.pixel(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio));
}

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

void send(QWidget& widget, QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
  QMouseEvent event(type, point, widget.mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

void drag(QWidget& widget, QPointF from, QPointF to) {
  send(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  send(widget, QEvent::MouseMove, to, Qt::LeftButton);
  send(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

bool wheel(QWidget& widget, QPoint pixelDelta, QPoint angleDelta, QPointF at = {kPane / 2.0, kPane / 2.0},
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWheelEvent event(at, widget.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&widget, &event);
  return event.isAccepted();
}

// Two panes side by side sharing one position, both showing the same picture.
struct Panes {
  explicit Panes(const RasterImage& image, int orientation = 1) : source(image, orientation, NoiseEstimate{}) {
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(&left);
    layout->addWidget(&right);
    window.resize(2 * kPane + 12, kPane);
    const std::shared_ptr<const PreviewPicture> ready = PreviewPicture::make(image);
    left.setPicture(ready, source.displayTransform(), source.displaySize());
    right.setPicture(ready, source.displayTransform(), source.displaySize());
    window.show();
  }
  double ratio() const { return left.devicePixelRatioF(); }

  PreviewSource source;
  PreviewPosition position;
  QWidget window;
  PreviewCanvas left{position};
  PreviewCanvas right{position};
};

TEST(PreviewCanvas, EveryOrientationIsDrawnUprightAtFit) {
  const int w = 400;
  const int h = 300;
  const RasterImage image = picture(w, h, [&](int x, int y) { return quarters(x, y, w, h); });
  const std::vector<std::pair<QPointF, QRgb>> stored = {
      {{w * 0.25, h * 0.25}, qRgb(255, 0, 0)},
      {{w * 0.75, h * 0.25}, qRgb(0, 255, 0)},
      {{w * 0.25, h * 0.75}, qRgb(0, 0, 255)},
      {{w * 0.75, h * 0.75}, qRgb(255, 255, 255)},
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    Panes panes(image, orientation);
    const PreviewSize display = panes.source.displaySize();
    const double scale = std::min(kPane / display.width, kPane / display.height);
    const QPointF origin((kPane - display.width * scale) / 2, (kPane - display.height * scale) / 2);
    const QImage left = shot(panes.left);
    for (const auto& [point, colour] : stored) {
      const auto [uprightX, uprightY] = testing::uprightPoint(orientation, point.x(), point.y(), w, h);
      const QPointF at = origin + QPointF(uprightX, uprightY) * scale;
      EXPECT_TRUE(near(colourAt(left, at), colour, 8)) << at.x() << "," << at.y() << " shows " << std::hex
                                                       << colourAt(left, at);
    }
    EXPECT_EQ(left, shot(panes.right));
  }
}

TEST(PreviewCanvas, DoubleClickAtFitShowsTheClickedDetailAtOnePixelPerDevicePixelInBothPanes) {
  const RasterImage image = picture(800, 600, ramp);
  Panes panes(image);
  const QPointF click(50, 120);
  const PreviewPoint expected = panes.left.viewport()->imagePoint({click.x(), click.y()}, panes.position.center());
  send(panes.left, QEvent::MouseButtonPress, click, Qt::LeftButton);
  send(panes.left, QEvent::MouseButtonRelease, click, Qt::NoButton);
  send(panes.left, QEvent::MouseButtonDblClick, click, Qt::LeftButton);
  send(panes.left, QEvent::MouseButtonRelease, click, Qt::NoButton);

  EXPECT_EQ(panes.position.zoom(), PreviewZoom::actual);
  EXPECT_EQ(panes.position.center(), expected);
  EXPECT_DOUBLE_EQ(panes.left.viewport()->scale(), 1.0 / panes.ratio());

  // The clicked photo pixel sits in the middle of both panes, and its neighbours one device pixel away.
  const QImage left = shot(panes.left);
  const QImage right = shot(panes.right);
  EXPECT_EQ(left, right);
  const int px = static_cast<int>(expected.x * 800);
  const int py = static_cast<int>(expected.y * 600);
  const QPoint middle(left.width() / 2, left.height() / 2);
  EXPECT_TRUE(near(left.pixel(middle), ramp(px, py), 1)) << std::hex << left.pixel(middle);
  EXPECT_TRUE(near(left.pixel(middle + QPoint(10, 0)), ramp(px + 10, py), 1));
  EXPECT_TRUE(near(left.pixel(middle + QPoint(0, 10)), ramp(px, py + 10), 1));

  // A second double-click returns to Fit and keeps the centre.
  send(panes.right, QEvent::MouseButtonDblClick, click, Qt::LeftButton);
  EXPECT_EQ(panes.position.zoom(), PreviewZoom::fit);
  EXPECT_EQ(panes.position.center(), expected);
}

TEST(PreviewCanvas, DraggingOnePaneMovesBothByTheSameAmount) {
  const RasterImage image = picture(800, 600, ramp);
  Panes panes(image);
  panes.position.setZoom(PreviewZoom::actual);
  const QImage before = shot(panes.right);

  drag(panes.left, {120, 120}, {90, 100});  // 30 points left, 20 up

  const QImage left = shot(panes.left);
  const QImage right = shot(panes.right);
  EXPECT_EQ(left, right);
  // What was 30, 20 points further right and down is now under each point.
  for (const QPointF at : {QPointF(40, 40), QPointF(100, 100), QPointF(150, 60)}) {
    EXPECT_EQ(colourAt(right, at), colourAt(before, at + QPointF(30, 20))) << at.x() << "," << at.y();
  }
  const double s = panes.left.viewport()->scale();
  EXPECT_NEAR(panes.position.center().x, 0.5 + 30 / (800 * s), 1e-12);
  EXPECT_NEAR(panes.position.center().y, 0.5 + 20 / (600 * s), 1e-12);
}

TEST(PreviewCanvas, WheelMovesTwelvePointsPerNotchAndPreciseDeltasAsGiven) {
  const RasterImage image = picture(800, 600, ramp);
  Panes panes(image);
  panes.position.setZoom(PreviewZoom::actual);
  const double s = panes.left.viewport()->scale();

  EXPECT_TRUE(wheel(panes.right, {}, {0, -120}));  // one notch towards the user
  EXPECT_NEAR(panes.position.center().y, 0.5 + 12 / (600 * s), 1e-12);
  EXPECT_NEAR(panes.position.center().x, 0.5, 1e-12);

  EXPECT_TRUE(wheel(panes.left, {-5, 0}, {-120, 0}));  // a touchpad reports its points as well
  EXPECT_NEAR(panes.position.center().x, 0.5 + 5 / (800 * s), 1e-12);

  EXPECT_TRUE(wheel(panes.left, {}, {0, 240}));  // two notches back up
  EXPECT_NEAR(panes.position.center().y, 0.5 - 12 / (600 * s), 1e-12);
}

TEST(PreviewCanvas, ArrowKeysShowMoreOnTheirSide) {
  const RasterImage image = picture(800, 600, ramp);
  Panes panes(image);
  panes.position.setZoom(PreviewZoom::actual);
  const double s = panes.left.viewport()->scale();
  QTest::keyClick(&panes.left, Qt::Key_Right);
  EXPECT_NEAR(panes.position.center().x, 0.5 + PreviewCanvas::kKeyStep / (800 * s), 1e-12);
  QTest::keyClick(&panes.right, Qt::Key_Up);
  EXPECT_NEAR(panes.position.center().y, 0.5 - PreviewCanvas::kKeyStep / (600 * s), 1e-12);
}

TEST(PreviewCanvas, AtFitNothingPansTheWheelIsPassedOnAndNoHandIsShown) {
  const RasterImage image = picture(800, 600, ramp);
  Panes panes(image);
  ASSERT_FALSE(panes.left.viewport()->canPan());
  EXPECT_FALSE(panes.left.testAttribute(Qt::WA_SetCursor));
  EXPECT_FALSE(wheel(panes.left, {}, {0, -120}));
  drag(panes.left, {120, 120}, {60, 60});
  EXPECT_EQ(panes.position.center(), (PreviewPoint{0.5, 0.5}));

  panes.position.setZoom(PreviewZoom::quadruple);
  ASSERT_TRUE(panes.left.viewport()->canPan());
  EXPECT_EQ(panes.left.cursor().shape(), Qt::OpenHandCursor);
  EXPECT_EQ(panes.right.cursor().shape(), Qt::OpenHandCursor);
  send(panes.left, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
  EXPECT_EQ(panes.left.cursor().shape(), Qt::ClosedHandCursor);
  send(panes.left, QEvent::MouseButtonRelease, {50, 50}, Qt::NoButton);
  EXPECT_EQ(panes.left.cursor().shape(), Qt::OpenHandCursor);

  // A photo smaller than the pane at 100% cannot pan either.
  panes.position.setZoom(PreviewZoom::fit);
  EXPECT_FALSE(panes.left.testAttribute(Qt::WA_SetCursor));
}

// Ctrl+wheel zooms a step per notch about the detail under the pointer, in both panes, at Fit too;
// a touchpad's small turns add up to a notch.
TEST(PreviewCanvas, CtrlWheelZoomsAboutThePointerInBothPanes) {
  const RasterImage image = picture(800, 600, ramp);
  Panes panes(image);
  const QPointF pointer(130, 90);
  const PreviewPoint detail = panes.right.viewport()->imagePoint({pointer.x(), pointer.y()}, panes.position.center());

  EXPECT_TRUE(wheel(panes.right, {}, {0, 120}, pointer, Qt::ControlModifier));
  ASSERT_EQ(panes.position.zoom(), PreviewZoom::actual);
  const auto under = [&](const PreviewCanvas& pane) {
    return pane.viewport()->imagePoint({pointer.x(), pointer.y()}, panes.position.center());
  };
  EXPECT_NEAR(under(panes.right).x, detail.x, 1e-9);
  EXPECT_NEAR(under(panes.right).y, detail.y, 1e-9);
  // The pixel drawn under the pointer is that detail's, and the other pane shows the same.
  const QImage right = shot(panes.right);
  const QRgb expected = ramp(static_cast<int>(detail.x * 800), static_cast<int>(detail.y * 600));
  EXPECT_TRUE(near(colourAt(right, pointer), expected, 2))
      << std::hex << colourAt(right, pointer) << " " << expected;
  EXPECT_EQ(shot(panes.left), right);

  for (int i = 0; i < 4; ++i) wheel(panes.left, {}, {0, 30}, pointer, Qt::ControlModifier);
  EXPECT_EQ(panes.position.zoom(), PreviewZoom::doubled);
  EXPECT_NEAR(under(panes.left).x, detail.x, 1e-9);

  EXPECT_TRUE(wheel(panes.left, {}, {0, -240}, pointer, Qt::ControlModifier));
  EXPECT_EQ(panes.position.zoom(), PreviewZoom::fit);
}

TEST(PreviewZoomSteps, FixedZoomsAboveFitInOrderWithFitBelow) {
  const struct {
    PreviewZoom from;
    int direction;
    double fit;
    PreviewZoom to;
  } cases[] = {
      {PreviewZoom::fit, 1, 0.25, PreviewZoom::actual},
      {PreviewZoom::actual, 1, 0.25, PreviewZoom::doubled},
      {PreviewZoom::quadruple, 1, 0.25, PreviewZoom::quadruple},
      {PreviewZoom::doubled, -1, 0.25, PreviewZoom::actual},
      {PreviewZoom::actual, -1, 0.25, PreviewZoom::fit},
      {PreviewZoom::fit, -1, 0.25, PreviewZoom::fit},
      // A small photo that Fit enlarges 1.5 times: 100% would make it smaller.
      {PreviewZoom::fit, 1, 1.5, PreviewZoom::doubled},
      {PreviewZoom::doubled, -1, 1.5, PreviewZoom::fit},
      {PreviewZoom::fit, 1, 5.0, PreviewZoom::fit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(steppedZoom(c.from, c.direction, c.fit), c.to)
        << static_cast<int>(c.from) << " " << c.direction << " " << c.fit;
  }
}

TEST(PreviewCanvas, ZoomedPixelsAreHardEdged) {
  // A one-pixel checkerboard at 400%: every device pixel is pure black or pure white.
  const RasterImage image = picture(300, 300, [](int x, int y) { return (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); });
  Panes panes(image);
  panes.position.setZoom(PreviewZoom::quadruple);
  const QImage left = shot(panes.left);
  int grey = 0;
  for (int y = 10; y < left.height() - 10; ++y) {
    for (int x = 10; x < left.width() - 10; ++x) {
      const int red = qRed(left.pixel(x, y));
      if (red != 0 && red != 255) ++grey;
    }
  }
  EXPECT_EQ(grey, 0);
}

TEST(PreviewCanvas, OverlaysShowTheirPixelsWhereThePictureHasThemEachOverTheOnesBefore) {
  const RasterImage image = picture(300, 240, ramp);
  Panes panes(image);
  panes.position.setZoom(PreviewZoom::doubled);
  panes.position.setCenter({0.4, 0.55});
  // The right pane shows another version of the picture (all black), or none yet, with pieces
  // made apart laid over it: a piece of an older white version, and over it two bands of the ramp
  // that cover part of it.
  const PixelRect older{90, 100, 50, 60};
  const PixelRect bands[] = {{100, 110, 30, 12}, {100, 122, 30, 13}};
  const RasterImage white = picture(300, 240, [](int, int) { return qRgb(255, 255, 255); });
  const auto piece = [](const RasterImage& from, const PixelRect& where) {
    return PreviewCanvas::Overlay{PreviewPicture::make(rasterized(*cropped(from, where))), where, {300, 240}};
  };
  const std::vector<PreviewCanvas::Overlay> overlays = {piece(white, older), piece(image, bands[0]),
                                                        piece(image, bands[1])};
  const std::shared_ptr<const PreviewPicture> black = PreviewPicture::make(picture(300, 240, [](int, int) { return qRgb(0, 0, 0); }));

  // Where stored pixels `where` lie on the pane now, in device pixels.
  const auto onPane = [&](const PixelRect& where) {
    const PreviewViewport view = *panes.left.viewport();
    const PreviewPoint centre = view.clampedCenter(panes.position.center());
    const double s = view.scale() * panes.ratio();  // device pixels per photo pixel
    return QRectF((kPane / 2.0 + (where.x - centre.x * 300) * view.scale()) * panes.ratio(),
                  (kPane / 2.0 + (where.y - centre.y * 240) * view.scale()) * panes.ratio(), where.width * s,
                  where.height * s);
  };
  // Before and after the view moves: pieces belong to photo pixels, not to places on the pane.
  for (const PreviewPoint centre : {PreviewPoint{0.4, 0.55}, PreviewPoint{0.45, 0.5}}) {
    panes.position.setCenter(centre);
    const QImage left = shot(panes.left);
    const QRectF olderOnPane = onPane(older);
    const QRectF bandsOnPane = onPane(bands[0]).united(onPane(bands[1]));
    for (const bool withBase : {true, false}) {
      SCOPED_TRACE(::testing::Message() << centre.x << "," << centre.y << (withBase ? " over a picture" : " alone"));
      panes.right.setPicture(withBase ? black : nullptr, panes.source.displayTransform(), panes.source.displaySize());
      panes.right.setOverlays(overlays);
      const QImage right = shot(panes.right);
      ASSERT_EQ(right.size(), left.size());
      int inBands = 0;
      int inOlder = 0;
      for (int y = 8; y < right.height() - 8; ++y) {
        for (int x = 8; x < right.width() - 8; ++x) {
          const QPointF middle(x + 0.5, y + 0.5);
          if (bandsOnPane.adjusted(1, 1, -1, -1).contains(middle)) {
            ++inBands;
            ASSERT_EQ(right.pixel(x, y), left.pixel(x, y)) << x << "," << y;
          } else if (olderOnPane.adjusted(1, 1, -1, -1).contains(middle) &&
                     !bandsOnPane.adjusted(-1, -1, 1, 1).contains(middle)) {
            ++inOlder;
            ASSERT_EQ(right.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
          } else if (!olderOnPane.adjusted(-1, -1, 1, 1).contains(middle)) {
            ASSERT_EQ(right.pixel(x, y), withBase ? qRgb(0, 0, 0) : theme::previewPane().rgb()) << x << "," << y;
          }
        }
      }
      EXPECT_GT(inBands, 1000);
      EXPECT_GT(inOlder, 1000);
    }
  }
  EXPECT_TRUE(panes.right.visiblePixels());
  EXPECT_EQ(panes.right.overlays(), overlays);

  // Null pieces are left out; an empty list takes them all away.
  panes.right.setOverlays({PreviewCanvas::Overlay{nullptr, older, {300, 240}}});
  EXPECT_TRUE(panes.right.overlays().empty());
  panes.right.setOverlays(overlays);
  panes.right.setOverlays({});
  EXPECT_EQ(shot(panes.right).pixel(kPane / 2, kPane / 2), theme::previewPane().rgb());
}

}  // namespace
}  // namespace orbisk::app
