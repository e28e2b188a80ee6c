/*
 * Checks the geometry behind an image preview: pane size, picture size, optional magnification and
 * display scale yield one scale, a clamped centre and the part of the stored picture to draw. The
 * first tests pin those numbers directly. The drawing tests hand a recording target to the
 * viewport, then push recorded pixels through the recorded transform and compare the result with
 * the same arithmetic. Two vertical directions meet here: centres, pane points and stored rows
 * count from the top, while transforms and drawn rectangles count from the bottom, hence the
 * flips.
 */
#include "OrbiskCore/preview/preview_viewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

// Stands for a broken pointer position, centre or magnification. Ordered comparisons with NaN are
// false, so clamping has to be written to land on a bound instead of passing it on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- arithmetic ----

struct ScaleCase {
  const char* name;
  PreviewSize size;
  PreviewSize imageSize;
  // Empty means fit the pane; 1.0 means one device pixel for each picture pixel.
  std::optional<double> magnification;
  double displayScale;
  // Expected points per picture pixel. Fitting takes the smaller side ratio: 800 / 4000 = 0.2 and
  // 500 / 3000 = 1/6 give 1/6, and the display scale has no part in it. Otherwise it is
  // magnification / displayScale, so 100% at 2 device pixels per point gives 0.5.
  double scale;
  // True once a scaled side is longer than the pane, and one axis is enough: 400 x 1000 at scale 1
  // is too tall for 800 x 500. Equal length does not count, as with 3000 * 0.1 = 300 in a 300
  // point pane.
  bool canPan;
  friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};

class ViewportScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ViewportScale, FitsOrMagnifies) {
  const ScaleCase& c = GetParam();
  const PreviewViewport viewport(c.size, c.imageSize, c.magnification, c.displayScale);
  EXPECT_DOUBLE_EQ(viewport.scale(), c.scale);
  EXPECT_EQ(viewport.canPan(), c.canPan);
}

// The last argument turns each case name into the end of a test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewportScale,
    ::testing::Values(ScaleCase{"fitLimitedByHeight", {800, 500}, {4000, 3000}, std::nullopt, 2, 1.0 / 6, false},
                      ScaleCase{"fitLimitedByWidth", {800, 500}, {4000, 1000}, std::nullopt, 2, 0.2, false},
                      ScaleCase{"fitEnlarges", {800, 500}, {200, 100}, std::nullopt, 1, 4, false},
                      ScaleCase{"exactFitIsNotPannable", {300, 200}, {3000, 2000}, std::nullopt, 1, 0.1, false},
                      ScaleCase{"hundredPercentOnRetina", {800, 500}, {4000, 3000}, 1.0, 2, 0.5, true},
                      ScaleCase{"fourHundredPercent", {800, 500}, {4000, 3000}, 4.0, 2, 2, true},
                      ScaleCase{"magnifiedSmallImage", {800, 500}, {200, 100}, 2.0, 1, 2, false},
                      ScaleCase{"oneAxisPannable", {800, 500}, {400, 1000}, 1.0, 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewportPan, CentreStaysWhereThePaneIsCovered) {
  // 4000 x 3000 at scale 0.5 in 800 x 500: hx = 0.2, hy = 1/6.
  const PreviewViewport viewport({800, 500}, {4000, 3000}, 1.0, 2);
  struct Case {
    PreviewPoint center;
    PreviewPoint clamped;
  };
  // Half a pane must lie between the centre and a picture edge, so x stays within 0.2 to 0.8 and y
  // within 1/6 to 5/6. The axes are clamped separately: 0.3 is kept while 0.9 drops to 5/6. NaN
  // ends at the lower bound.
  for (const Case& c : {Case{{0.5, 0.5}, {0.5, 0.5}}, Case{{0, 0}, {0.2, 1.0 / 6}}, Case{{1, 1}, {0.8, 5.0 / 6}},
                        Case{{kNaN, kNaN}, {0.2, 1.0 / 6}}, Case{{0.3, 0.9}, {0.3, 5.0 / 6}}}) {
    const PreviewPoint got = viewport.clampedCenter(c.center);
    EXPECT_DOUBLE_EQ(got.x, c.clamped.x);
    EXPECT_DOUBLE_EQ(got.y, c.clamped.y);
  }

  struct Drag {
    PreviewPoint from;
    PreviewPoint by;
    PreviewPoint to;
  };
  // The centre moves against the drag by drag / scaled size: 100 / 2000 = 0.05 leaves 0.45, and
  // 150 / 1500 = 0.1 leaves 0.4. In the fourth case 0.0 is first raised to 0.2 and then gains
  // 0.05; clamping just the sum would give 0.2.
  for (const Drag& d : {Drag{{0.5, 0.5}, {100, 0}, {0.45, 0.5}},      // the picture follows the pointer
                        Drag{{0.5, 0.5}, {-100, 150}, {0.55, 0.4}},
                        Drag{{0.5, 0.5}, {5000, 0}, {0.2, 0.5}},       // stops at the edge
                        Drag{{0.0, 0.5}, {-100, 0}, {0.25, 0.5}},      // starts from the clamped centre
                        Drag{{0.5, 0.5}, {kNaN, 0}, {0.2, 0.5}}}) {
    const PreviewPoint got = viewport.panning(d.from, d.by);
    EXPECT_NEAR(got.x, d.to.x, 1e-12);
    EXPECT_NEAR(got.y, d.to.y, 1e-12);
  }

  // An axis shown whole stays in the middle whatever the centre or the drag.
  const PreviewViewport tall({800, 500}, {400, 1000}, 1.0, 1);
  // The height of 1000 lets y range from 0.25 to 0.75, and the drag of 100 takes 100 / 1000 = 0.1
  // off it.
  const PreviewPoint dragged = tall.panning({0.1, 0.5}, {300, 100});
  EXPECT_DOUBLE_EQ(dragged.x, 0.5);
  EXPECT_DOUBLE_EQ(dragged.y, 0.4);
}

TEST(ViewportImagePoint, MiddleIsTheClampedCentreAndOutsideIsClamped) {
  const PreviewViewport viewport({800, 500}, {4000, 3000}, 1.0, 2);
  // The requested x of 0 is shown as 0.2, so the pane's middle has to read as 0.2 too; the raw
  // centre would name a pixel that is not under the pointer.
  const PreviewPoint middle = viewport.imagePoint({400, 250}, {0, 0.5});
  EXPECT_DOUBLE_EQ(middle.x, 0.2);
  EXPECT_DOUBLE_EQ(middle.y, 0.5);
  // The clamped centre cancels the half pane exactly: 0.2 - 400 / 2000 = 0 and 1/6 - 250 / 1500 =
  // 0.
  const PreviewPoint corner = viewport.imagePoint({0, 0}, {0, 0});
  EXPECT_NEAR(corner.x, 0, 1e-12);
  EXPECT_NEAR(corner.y, 0, 1e-12);
  // A point 100 to the right of the pane still falls on the picture at this scale, so it is the
  // picture's range of 0 to 1 that limits the result, not the pane's edge.
  const PreviewPoint right = viewport.imagePoint({800 + 100, 500}, {0.5, 0.5});
  EXPECT_NEAR(right.x, 0.75, 1e-12);  // 0.5 + 500 / 2000
  EXPECT_NEAR(right.y, 0.5 + 250.0 / 1500, 1e-12);

  const PreviewViewport fit({800, 500}, {4000, 3000}, std::nullopt, 2);
  // Fitted, the picture is about 667 points wide with margins of about 67, so both coordinates lie
  // outside it and go to the nearest edge. A NaN coordinate becomes 0 and leaves the other one
  // alone.
  EXPECT_EQ(fit.imagePoint({-50, 900}, {0.5, 0.5}), (PreviewPoint{0, 1}));
  EXPECT_EQ(fit.imagePoint({kNaN, 250}, {0.5, 0.5}), (PreviewPoint{0, 0.5}));
}

// ---- drawing ----

// A drawing target that keeps the current transform and clip, and records every image drawn.
class RecordingTarget : public PreviewDrawingTarget {
 public:
  struct Drawn {
    // Held by value, so the record can be inspected after the drawing call has returned.
    RasterImage image;
    PreviewRect destination;
    AffineTransform transform;  // user space to pane (y up)
    PreviewRect clip;           // in pane coordinates
    bool smooth;
  };

  void saveState() override { saved_.push_back({transform_, clip_}); }
  void restoreState() override {
    // A failed ASSERT returns from this function, so an unmatched restore fails the test without
    // touching back() of an empty vector.
    ASSERT_FALSE(saved_.empty());
    transform_ = saved_.back().transform;
    clip_ = saved_.back().clip;
    saved_.pop_back();
  }
  void translate(double x, double y) override { concatenate({1, 0, 0, 1, x, y}); }
  void scale(double x, double y) override { concatenate({x, 0, 0, y, 0, 0}); }
  void concatenate(const AffineTransform& transform) override {
    // The newest transform acts on user coordinates first and the earlier ones follow: after
    // translate(10, 0) and scale(2, 2) the point (3, 0) lands at 2 * 3 + 10 = 16.
    transform_ = AffineTransform::concatenating(transform, transform_);
  }
  void clip(const PreviewRect& rect) override {
    // The rectangle is mapped to pane coordinates at once, so transforms set later do not move a
    // clip already made.
    const PreviewRect r = transform_.apply(rect);
    const double x0 = std::max(clip_.x, r.x), y0 = std::max(clip_.y, r.y);
    const double x1 = std::min(clip_.x + clip_.width, r.x + r.width);
    const double y1 = std::min(clip_.y + clip_.height, r.y + r.height);
    // Rectangles that do not meet would give a negative extent; 0 marks an empty clip instead.
    clip_ = {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
  }
  void drawImage(const RasterImage& image, const PreviewRect& destination, bool smooth) override {
    drawn.push_back({image, destination, transform_, clip_, smooth});
  }

  // Holds when no save is left open and the transform is back at its starting value, so the caller
  // of a drawing method gets its state back.
  bool balanced() const { return saved_.empty() && transform_ == AffineTransform{}; }

  std::vector<Drawn> drawn;

 private:
  struct State {
    AffineTransform transform;
    PreviewRect clip;
  };
  AffineTransform transform_;
  // Large enough to act as no clip at all until the first one is set.
  PreviewRect clip_{-1e9, -1e9, 2e9, 2e9};
  std::vector<State> saved_;
};

// Rows are packed without padding, 3 bytes per pixel, so 40 pixels take 120 bytes and pixel x
// starts at row + 3 * x, which the comparisons below rely on.
RasterImage rgbImage(int width, int height) {
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bytesPerRow = static_cast<size_t>(width) * 3;
  return RasterImage(layout, std::make_shared<const std::vector<uint8_t>>(testing::syntheticPixels(width, height, 3, 3)));
}

struct DrawCase {
  int orientation;
  std::optional<double> magnification;
  PreviewPoint center;
};

TEST(ViewportDraw, ShowsTheVisiblePixelsWhereTheArithmeticPutsThem) {
  const RasterImage image = rgbImage(40, 30);
  const PreviewSize pane{50, 36};
  // Orientations 5 to 8 swap the sides, so the upright picture is 30 x 40 there. At 100% it is
  // then taller than the 36 point pane and can pan, while 40 x 30 is shown whole: the same case
  // covers both paths.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const DrawCase& c : {DrawCase{orientation, 2.0, {0.3, 0.7}}, DrawCase{orientation, 3.0, {0, 0}},
                              DrawCase{orientation, 1.0, {1, 0.5}}, DrawCase{orientation, std::nullopt, {0.5, 0.5}}}) {
      SCOPED_TRACE(::testing::Message() << "orientation " << orientation << " centre " << c.center.x << ","
                                        << c.center.y << " magnification " << c.magnification.value_or(0));
      const PreviewSource source(image, orientation, NoiseEstimate{});
      const PreviewViewport viewport(pane, source.displaySize(), c.magnification, 1);
      RecordingTarget target;
      // Smoothing alternates with the orientation, so that a fixed value inside draw() would be
      // noticed.
      viewport.draw(image, source.displayTransform(), c.center, target, orientation % 2 == 0);
      EXPECT_TRUE(target.balanced());
      ASSERT_EQ(target.drawn.size(), 1u);
      const RecordingTarget::Drawn& drawn = target.drawn[0];
      EXPECT_EQ(drawn.smooth, orientation % 2 == 0);
      EXPECT_EQ(drawn.clip, (PreviewRect{0, 0, pane.width, pane.height}));
      // One stored pixel per user unit: the scale must come from the transform alone. This is
      // fatal because the loops below index pixels by these sizes.
      ASSERT_EQ(drawn.image.width(), drawn.destination.width);
      ASSERT_EQ(drawn.image.height(), drawn.destination.height);

      // Every drawn pixel holds the stored pixel of that place and lands where the upright pixel belongs.
      const PreviewPoint centre = viewport.clampedCenter(c.center);
      const double s = viewport.scale();
      const double W = source.displaySize().width;
      const double H = source.displaySize().height;
      // The destination counts upwards, so its upper edge belongs to the piece's row 0. With a
      // picture 30 high and an upper edge at 25, row 0 of the piece is stored row 5.
      const double top = drawn.destination.y + drawn.destination.height;
      for (int j = 0; j < drawn.image.height(); ++j) {
        for (int i = 0; i < drawn.image.width(); ++i) {
          const int x = static_cast<int>(drawn.destination.x) + i;
          const int y = image.height() - static_cast<int>(top) + j;  // stored row, counted from the top
          ASSERT_EQ(std::memcmp(drawn.image.row(j) + 3 * i, image.row(y) + 3 * x, 3), 0);
          // Uses the pixel's middle, turned to y up, which is the space the display transform
          // works in.
          const PreviewPoint stored{x + 0.5, image.height() - (y + 0.5)};
          const PreviewPoint upright = source.displayTransform().apply(stored);
          const double u = upright.x;
          const double v = H - upright.y;
          const PreviewPoint onPane = drawn.transform.apply(stored);
          // The centre sits in the pane's middle and other pixels lie at their upright distance
          // from it, times the scale. The next check does the same from the top, for which both v
          // and the pane position are flipped.
          ASSERT_NEAR(onPane.x, pane.width / 2 + (u - centre.x * W) * s, 1e-9);
          ASSERT_NEAR(pane.height - onPane.y, pane.height / 2 + (v - centre.y * H) * s, 1e-9);
        }
      }

      // Only what covers the pane is handed over: the piece reaches past the pane by less than a pixel.
      const PreviewRect covered = drawn.transform.apply(drawn.destination);
      // Lower left corner of the visible picture, y up, hence 1 - centre.y. Fitting 40 x 30 gives
      // scale 1.2 and a width of 48, so x starts at 25 - 24 = 1; a picture reaching past the pane
      // gives 0.
      const PreviewRect shown{std::max(0.0, pane.width / 2 - centre.x * W * s),
                              std::max(0.0, pane.height / 2 - (1 - centre.y) * H * s), 0, 0};
      EXPECT_LE(covered.x, shown.x + 1e-9);
      // One picture pixel is s points wide. Rounding outwards to whole pixels may add less than
      // that at an edge, while rounding inwards would leave a gap.
      EXPECT_GT(covered.x, shown.x - s);
      EXPECT_LE(covered.y, shown.y + 1e-9);
      EXPECT_GT(covered.y, shown.y - s);
      EXPECT_GE(covered.x + covered.width, std::min(pane.width, pane.width / 2 + (1 - centre.x) * W * s) - 1e-9);
      EXPECT_LT(covered.x + covered.width, pane.width + s);
      EXPECT_LT(covered.y + covered.height, pane.height + s);

      if (!viewport.canPan()) {
        // Everything visible: the image itself, whole.
        EXPECT_EQ(drawn.image.buffer(), image.buffer());
        EXPECT_EQ(drawn.destination, (PreviewRect{0, 0, 40, 30}));
      }
    }
  }
}

TEST(ViewportDraw, TopLeftCornerAtHundredPercent) {
  const RasterImage image = rgbImage(400, 300);
  const PreviewSource source(image, 1, NoiseEstimate{});
  // Magnification 2 on a display scale of 2 gives scale 1, so the pane shows exactly 100 x 80
  // stored pixels.
  const PreviewViewport viewport({100, 80}, source.displaySize(), 2.0, 2);
  RecordingTarget target;
  viewport.draw(image, source.displayTransform(), {0, 0}, target, true);
  ASSERT_EQ(target.drawn.size(), 1u);
  // The stored picture's top-left corner (y up: row 0 is at y = 300) sits at the pane's top-left.
  const PreviewPoint corner = target.drawn[0].transform.apply(PreviewPoint{0, 300});
  EXPECT_NEAR(corner.x, 0, 1e-9);
  EXPECT_NEAR(corner.y, 80, 1e-9);
  // The top 80 of 300 rows, counted from the bottom: y starts at 300 - 80 = 220.
  EXPECT_EQ(target.drawn[0].destination, (PreviewRect{0, 220, 100, 80}));
}

TEST(ViewportDraw, NothingForAScaleThatIsNotPositive) {
  const RasterImage image = rgbImage(40, 30);
  // Infinity is positive but no more usable than the others, so it has to be refused as well.
  for (const double magnification : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
    const PreviewViewport viewport({50, 40}, {40, 30}, magnification, 1);
    RecordingTarget target;
    viewport.draw(image, AffineTransform{}, {0.5, 0.5}, target, true);
    EXPECT_TRUE(target.drawn.empty()) << magnification;
    EXPECT_TRUE(target.balanced());
  }
  // Fitting into an empty pane gives scale 0, fitting an empty picture an infinite one: nothing either.
  for (const auto& [pane, imageSize] : {std::pair{PreviewSize{0, 0}, PreviewSize{40, 30}},
                                        std::pair{PreviewSize{50, 40}, PreviewSize{0, 0}}}) {
    const PreviewViewport viewport(pane, imageSize, std::nullopt, 1);
    RecordingTarget target;
    viewport.draw(image, AffineTransform{}, {0.5, 0.5}, target, true);
    EXPECT_TRUE(target.drawn.empty());
  }
}

TEST(ViewportVisiblePixels, AreTheStoredPixelsThePaneShows) {
  // A 400 x 300 stored picture shown turned (orientation 6: 300 x 400 upright) at 100% on a
  // display of 2 device pixels per point, in a 100 x 80 point pane: 200 x 160 upright pixels.
  const PreviewSource turned(rgbImage(400, 300), 6, NoiseEstimate{});
  // Scale 0.5 turns the 100 x 80 points into 200 x 160 upright pixels, and the turn swaps them
  // into 160 stored columns and 200 stored rows.
  const PreviewViewport zoomed({100, 80}, turned.displaySize(), 1.0, 2);
  // Upright top-left corner: stored columns 0...159 (upright rows), stored rows 100...299 (upright
  // columns counted from the stored picture's bottom).
  const std::optional<PixelRect> corner = zoomed.visiblePixels(400, 300, turned.displayTransform(), {0, 0});
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->x, 0);
  EXPECT_EQ(corner->y, 100);
  EXPECT_EQ(corner->width, 160);
  EXPECT_EQ(corner->height, 200);

  // Fit shows everything; a scale that is not positive shows nothing.
  const PreviewViewport fit({100, 80}, turned.displaySize(), std::nullopt, 2);
  // The off-centre request has no effect, since a fitted picture is held at its middle on both
  // axes.
  const std::optional<PixelRect> all = fit.visiblePixels(400, 300, turned.displayTransform(), {0.2, 0.9});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->x, 0);
  EXPECT_EQ(all->y, 0);
  EXPECT_EQ(all->width, 400);
  EXPECT_EQ(all->height, 300);
  EXPECT_FALSE(PreviewViewport({100, 80}, turned.displaySize(), 0.0, 2)
                   .visiblePixels(400, 300, turned.displayTransform(), {0.5, 0.5}));
}

TEST(ViewportDraw, APieceMadeApartLandsWhereTheWholePictureHasThosePixels) {
  const RasterImage image = rgbImage(400, 300);
  for (const int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    const PreviewSource source(image, orientation, NoiseEstimate{});
    // Scale 4 / 2 = 2, so the pane covers 50 x 40 upright pixels, well inside the picture in both
    // orientations.
    const PreviewViewport viewport({100, 80}, source.displaySize(), 4.0, 2);
    const PreviewPoint center{0.4, 0.45};
    RecordingTarget whole;
    viewport.draw(image, source.displayTransform(), center, whole, false);
    ASSERT_EQ(whole.drawn.size(), 1u);
    const PixelRect seen = *viewport.visiblePixels(400, 300, source.displayTransform(), center);

    // A copy of stored pixels that reaches past the visible part on the left and top only.
    const PixelRect where{seen.x - 7, seen.y - 5, seen.width / 2 + 7, seen.height / 2 + 5};
    const RasterImage piece = rasterized(*cropped(image, where));
    RecordingTarget over;
    // The size of the whole picture is passed along because the piece is placed in the whole
    // picture's coordinates, which is why the transform below must equal the one from drawing it
    // whole.
    viewport.drawPiece(piece, where, {400, 300}, source.displayTransform(), center, over, false);
    EXPECT_TRUE(over.balanced());
    ASSERT_EQ(over.drawn.size(), 1u);
    const RecordingTarget::Drawn& drawn = over.drawn[0];
    EXPECT_EQ(drawn.transform, whole.drawn[0].transform);
    EXPECT_EQ(drawn.clip, whole.drawn[0].clip);
    // Only its visible part, at the place of those pixels in the whole picture (y up).
    const PixelRect shown{seen.x, seen.y, seen.width / 2, seen.height / 2};
    // With shown at y = 115 and 20 high, the y-up destination starts at 300 - 135 = 165.
    EXPECT_EQ(drawn.destination, (PreviewRect{static_cast<double>(shown.x), 300.0 - static_cast<double>(shown.y + shown.height),
                                              static_cast<double>(shown.width), static_cast<double>(shown.height)}));
    ASSERT_EQ(drawn.image.width(), shown.width);
    ASSERT_EQ(drawn.image.height(), shown.height);
    for (int y = 0; y < shown.height; ++y) {
      ASSERT_EQ(std::memcmp(drawn.image.row(y), image.row(static_cast<int>(shown.y) + y) + 3 * shown.x, 3 * shown.width), 0);
    }

    // A piece wholly out of view draws nothing.
    RecordingTarget none;
    // The place decides visibility: columns and rows 0 to 2 lie far outside the view, whatever
    // pixels the piece holds.
    viewport.drawPiece(piece, {0, 0, 3, 3}, {400, 300}, source.displayTransform(), center, none, false);
    EXPECT_TRUE(none.drawn.empty());
    EXPECT_TRUE(none.balanced());
  }
}

}  // namespace
}  // namespace orbisk
