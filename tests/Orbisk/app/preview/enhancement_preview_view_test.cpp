// The preview screen against the real model and real photos made by the tests: what it says and
// allows while opening, once loaded, with and without enhancements, in Lossless mode, during a
// run and for a photo it refuses.
#include "Orbisk/app/preview/enhancement_preview_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/widgets/disclosure_group.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/preview/enhancement_controls.h"
#include "Orbisk/app/preview/preview_canvas.h"
#include "Orbisk/app/widgets/segmented_control.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "Orbisk/app/support/app_test_support.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using orbisk::testing::TemporaryFolder;

// Red, green, blue and white quarters (top-left, top-right, bottom-left, bottom-right as stored).
std::vector<uint8_t> quarterPixels(int width, int height) {
  // Filled row by row with three bytes per pixel and no padding, so 64 by 48 gives 64 * 48 * 3 =
  // 9216 bytes.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer halves: an odd size gives its extra column or row to the right or bottom. With a
      // width of 5, columns 0 and 1 are left and 2 to 4 are right.
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      const QRgb c = !bottom ? (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)) : (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255));
      pixels.insert(pixels.end(), {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                                   static_cast<uint8_t>(qBlue(c))});
    }
  }
  return pixels;
}

// Stores the quarters as given and records the orientation only as a tag; the pixels are not
// turned. Width and height are therefore the stored ones, and orientation 6 at 64 by 48 has to be
// shown as 48 by 64.
fs::path writePhoto(const TemporaryFolder& folder, const std::string& name, int width, int height, int orientation = 1) {
  orbisk::testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 95;
  // 0xE1 is APP1, the JPEG segment that carries Exif. Orientation 1 already means upright, so such
  // a photo gets no segment at all.
  if (orientation != 1) recipe.markers.push_back({0xE1, orbisk::testing::exifWithOrientation(orientation)});
  const fs::path path = folder / name;
  orbisk::testing::writeFile(path, orbisk::testing::makeJPEG(recipe, quarterPixels(width, height)));
  return path;
}

// Holds one model and one screen per test. Settings made on model_ before open() are in place when
// the screen is built; those made afterwards test how the open screen follows. open() does not
// wait, so a test chooses how far to go: straight on for the opening state, waitUntilLoaded() for
// the photo, waitUntilReady() for a result that may be compressed.
class PreviewScreenTest : public ::testing::Test {
 protected:
  // The screen for `photo` in a window of the default size.
  EnhancementPreviewView& open(const fs::path& photo) {
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 740);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the view as its Qt parent, so view_ is a plain pointer that is valid only as
    // long as window_ keeps this window.
    view_ = new EnhancementPreviewView(model_, photo, [this] { ++chosen_; }, [this] { ++closed_; }, window_.get());
    layout->addWidget(view_);
    // Needed for the isVisible() checks: a child widget counts as visible only once its window is
    // shown.
    window_->show();
    return *view_;
  }
  // Ends on a load error as well as on a photo, so a refused photo does not have to run into the
  // timeout. True therefore means that opening is over, not that it succeeded.
  bool waitUntilLoaded() {
    return orbisk::testing::waitUntil(
        [this] { return view_->controller().source() || !view_->controller().loadError().isEmpty(); });
  }
  bool waitUntilReady() { return orbisk::testing::waitUntil([this] { return view_->controller().isReady(); }); }

  TemporaryFolder folder_;
  PreferencesStore store_;
  // Members are built in the order they are declared, so store_ has to stay above model_, which
  // takes it in its constructor.
  AppModel model_{store_, std::make_unique<orbisk::testing::ScriptedPanels>(
                              std::make_shared<orbisk::testing::ScriptedPanels::Script>())};
  // Declared after model_ and so destroyed before it: the view is gone before the model it was
  // given.
  std::unique_ptr<QWidget> window_;
  EnhancementPreviewView* view_ = nullptr;
  // Counters rather than flags, so a test also notices a callback that runs twice for one click.
  int chosen_ = 0;
  int closed_ = 0;
};

TEST_F(PreviewScreenTest, OpensWithProgressThenShowsTheUprightPhotoInBothPanes) {
  // With both at 0 the right pane should show the photo's own colours, and Compress should be
  // available as soon as the photo is loaded.
  model_.setSharpening(0);
  model_.setNoiseReduction(0);
  EnhancementPreviewView& view = open(writePhoto(folder_, "turned.jpg", 64, 48, 6));
  // These describe the opening state, so they have to come before the first wait.
  EXPECT_TRUE(view.progressLabel()->isVisible());
  EXPECT_EQ(view.progressLabel()->text(), "Opening photo…");
  EXPECT_TRUE(view.progressIndicator()->isVisible());
  EXPECT_FALSE(view.sizeLabel()->isVisible());
  EXPECT_FALSE(view.centerButton()->isEnabled());
  EXPECT_FALSE(view.compressButton()->isEnabled());
  EXPECT_FALSE(view.originalCanvas()->picture());
  EXPECT_EQ(view.nameLabel()->text(), "turned.jpg");
  EXPECT_EQ(view.nameLabel()->toolTip(), QString::fromStdString((folder_ / "turned.jpg").string()));

  ASSERT_TRUE(waitUntilLoaded());
  // The wait also succeeds on a load error, so stop here with its text; the drawing checks below
  // dereference the viewport.
  ASSERT_TRUE(view.controller().source()) << view.controller().loadError().toStdString();
  EXPECT_TRUE(view.sizeLabel()->isVisible());
  EXPECT_EQ(view.sizeLabel()->text(), "48 \u00D7 64");
  EXPECT_FALSE(view.progressLabel()->isVisible());
  EXPECT_TRUE(view.compressButton()->isEnabled());
  EXPECT_TRUE(model_.previewNoiseEstimate().has_value());

  // Stored top-left (red) is upright top-right, stored bottom-left (blue) upright top-left.
  for (PreviewCanvas* canvas : {view.originalCanvas(), view.enhancedCanvas()}) {
    SCOPED_TRACE(canvas->accessibleName().toStdString());
    const QImage shot = canvas->grab().toImage();
    const PreviewViewport viewport = *canvas->viewport();
    const double s = viewport.scale();
    // The photo is centred at Fit, so half the space left over lies before it. On a canvas 440
    // wide at scale 5, the 48 pixels cover 240 and start at 100.
    const QPointF origin((canvas->width() - 48 * s) / 2, (canvas->height() - 64 * s) / 2);
    // The grabbed picture is in device pixels: at a ratio of 2, the view point (100, 50) is read
    // at (200, 100).
    const double ratio = shot.devicePixelRatio();
    const auto colourAt = [&](double u, double v) {
      const QPointF at = (origin + QPointF(u, v) * s) * ratio;
      return shot.pixelColor(at.toPoint());
    };
    // Points are in upright photo pixels, each the middle of a quarter of 48 by 64: 36 is three
    // quarters of 48 and 16 a quarter of 64. Far from the edges, they avoid colours blended by
    // scaling or JPEG, and the loose limits allow for the rest.
    EXPECT_GT(colourAt(36, 16).red(), 200);   // red, top right
    EXPECT_LT(colourAt(36, 16).blue(), 60);
    EXPECT_GT(colourAt(12, 16).blue(), 200);  // blue, top left
    EXPECT_LT(colourAt(12, 16).red(), 60);
    EXPECT_GT(colourAt(12, 48).red(), 200);   // white, bottom left
    EXPECT_GT(colourAt(12, 48).green(), 200);
  }
}

TEST_F(PreviewScreenTest, WithEnhancementsItWaitsForTheResultAndRemembersTheOpenGroup) {
  model_.setAutoNoiseReduction(false);
  model_.setSharpening(0.4);
  EnhancementPreviewView& view = open(writePhoto(folder_, "a.jpg", 96, 64));
  ASSERT_TRUE(waitUntilLoaded());
  EXPECT_EQ(view.enhancedTitle()->text(), "After enhancements");
  // Loaded is not yet ready: with sharpening set, Compress waits for the enhanced result.
  EXPECT_FALSE(view.compressButton()->isEnabled());
  EXPECT_TRUE(view.progressLabel()->isVisible());
  EXPECT_EQ(view.progressLabel()->text(), "Updating enhancements…");

  ASSERT_TRUE(waitUntilReady());
  EXPECT_TRUE(view.compressButton()->isEnabled());
  EXPECT_FALSE(view.progressLabel()->isVisible());
  ASSERT_TRUE(view.enhancedCanvas()->picture());
  EXPECT_NE(view.enhancedCanvas()->picture(), view.originalCanvas()->picture());
  EXPECT_EQ(view.outputDetail()->text(), "Preview shows adjustments before JPEG compression.");

  // A new setting: not ready again, the last result stays on show meanwhile.
  const auto shown = view.enhancedCanvas()->picture();
  // No wait follows, so the change itself has to withdraw readiness, not the start of later work.
  model_.setSharpening(0.6);
  EXPECT_FALSE(view.compressButton()->isEnabled());
  EXPECT_EQ(view.enhancedCanvas()->picture(), shown);
  ASSERT_TRUE(waitUntilReady());
  EXPECT_NE(view.enhancedCanvas()->picture(), shown);

  ASSERT_TRUE(view.enhancementsGroup()->isVisible());
  EXPECT_FALSE(view.enhancementsGroup()->isExpanded());
  view.enhancementsGroup()->heading()->click();
  // The open state is kept in the model, so it does not depend on this view staying alive.
  EXPECT_TRUE(model_.previewShowsEnhancements());
  EXPECT_TRUE(view.enhancementControls()->isVisible());
}

TEST_F(PreviewScreenTest, LosslessShowsTheOriginalOnBothSidesWithoutTheEnhancements) {
  model_.setSharpening(0.5);
  model_.setCompression(CompressionMode::lossless);
  EnhancementPreviewView& view = open(writePhoto(folder_, "a.jpg", 64, 48));
  ASSERT_TRUE(waitUntilLoaded());
  EXPECT_EQ(view.enhancedTitle()->text(), "Lossless");
  EXPECT_EQ(view.enhancedCanvas()->accessibleName(), "Lossless");
  EXPECT_FALSE(view.enhancementsGroup()->isVisible());
  EXPECT_EQ(view.outputDetail()->text(), "Lossless compression preserves the original pixels.");
  // No separate result is made: both panes hold the same picture, so Compress needs no wait for
  // readiness although sharpening is 0.5.
  EXPECT_EQ(view.enhancedCanvas()->picture(), view.originalCanvas()->picture());
  EXPECT_TRUE(view.compressButton()->isEnabled());
}

TEST_F(PreviewScreenTest, CompressProcessesThisPhotoAndIsDisabledDuringTheRun) {
  model_.setSharpening(0);
  const fs::path photo = writePhoto(folder_, "a.jpg", 64, 48);
  EnhancementPreviewView& view = open(photo);
  ASSERT_TRUE(waitUntilReady());
  ASSERT_TRUE(view.compressButton()->isEnabled());
  view.compressButton()->click();
  // Checked straight after the click, so the run has to count as started before click() returns.
  EXPECT_TRUE(model_.isRunning());
  EXPECT_FALSE(view.compressButton()->isEnabled());
  ASSERT_TRUE(orbisk::testing::waitUntil([this] { return !model_.isRunning(); }));
  EXPECT_TRUE(view.compressButton()->isEnabled());
  // Must be an assertion that stops the test, because indexing an empty list below would be
  // undefined.
  ASSERT_EQ(model_.results().size(), 1u);
  EXPECT_EQ(model_.results()[0].input(), photo);
}

TEST_F(PreviewScreenTest, APhotoItRefusesSaysWhyAndCannotBeCompressed) {
  model_.setSharpening(0.3);
  // An estimate is planted first so that the last check proves the refused photo clears it, rather
  // than that none was ever set.
  model_.setPreviewNoiseEstimate(NoiseEstimate{});
  std::vector<uint8_t> twoPictures = orbisk::testing::makeJPEG({});
  const std::vector<uint8_t> gainMap = orbisk::testing::makeJPEG({});
  // Two complete JPEGs back to back make one file that holds more than one picture.
  twoPictures.insert(twoPictures.end(), gainMap.begin(), gainMap.end());
  orbisk::testing::writeFile(folder_ / "gainmap.jpg", twoPictures);
  EnhancementPreviewView& view = open(folder_ / "gainmap.jpg");
  ASSERT_TRUE(waitUntilLoaded());
  EXPECT_EQ(view.messageLabel()->text(), kEnhanceMultiImageMessage);
  EXPECT_TRUE(view.messageIcon()->isVisible());
  EXPECT_FALSE(view.progressLabel()->isVisible());
  EXPECT_FALSE(view.compressButton()->isEnabled());
  EXPECT_FALSE(view.originalCanvas()->picture());
  EXPECT_FALSE(model_.previewNoiseEstimate().has_value());
}

TEST_F(PreviewScreenTest, ZoomControlCenterAndHintFollowTheSharedPosition) {
  model_.setSharpening(0);
  EnhancementPreviewView& view = open(writePhoto(folder_, "a.jpg", 640, 480));
  ASSERT_TRUE(waitUntilLoaded());
  EXPECT_EQ(view.zoomControl()->checkedIndex(), 0);
  EXPECT_EQ(view.messageLabel()->text(), "Double-click a detail to see it at 100%.");
  EXPECT_FALSE(view.messageIcon()->isVisible());
  EXPECT_FALSE(view.centerButton()->isEnabled());

  // Segments run Fit, 100%, 200%, 400%, so index 3 is the largest zoom.
  view.zoomControl()->segment(3)->click();
  EXPECT_EQ(view.position().zoom(), PreviewZoom::quadruple);
  EXPECT_TRUE(view.centerButton()->isEnabled());
  EXPECT_EQ(view.messageLabel()->text(), "Drag or scroll either image to move both. Double-click to fit.");

  // Moved off the middle first, so that the button has something to undo. Positions are fractions
  // of the photo, which makes (0.5, 0.5) its middle at any size.
  view.position().setCenter({0.1, 0.2});
  view.centerButton()->click();
  EXPECT_EQ(view.position().center(), (PreviewPoint{0.5, 0.5}));

  // A double-click in a pane moves the zoom control too.
  QTest::mouseDClick(view.enhancedCanvas(), Qt::LeftButton, {}, QPoint(20, 20));
  // From 400% a double-click goes back to Fit; the next one, from Fit, goes to 100%. It is aimed
  // at the pane's middle, which lies on the photo whatever margins Fit leaves.
  EXPECT_EQ(view.position().zoom(), PreviewZoom::fit);
  EXPECT_EQ(view.zoomControl()->checkedIndex(), 0);
  QTest::mouseDClick(view.enhancedCanvas(), Qt::LeftButton, {}, view.enhancedCanvas()->rect().center());
  EXPECT_EQ(view.zoomControl()->checkedIndex(), 1);
}

// The zoom shortcuts step both panes through Fit, 100%, 200% and 400% and jump to Fit and 100%,
// whichever control has focus; the zoom control follows.
TEST_F(PreviewScreenTest, ZoomShortcutsStepAndJump) {
  EnhancementPreviewView& view = open(writePhoto(folder_, "a.jpg", 640, 480));
  ASSERT_TRUE(waitUntilLoaded());
  // Without an active window there may be no focus widget to receive the keys below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  view.compressButton()->setFocus();
  // One sequence, not separate cases: each row starts from the zoom the row above left, and the
  // first from Fit, so rows cannot be reordered or removed alone. Ctrl+= has to work like Ctrl++,
  // since plus is the shifted equals key on many keyboards.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    PreviewZoom zoom;
  } steps[] = {
      {Qt::Key_Plus, Qt::ControlModifier, PreviewZoom::actual},
      {Qt::Key_Equal, Qt::ControlModifier, PreviewZoom::doubled},
      {Qt::Key_Plus, Qt::ControlModifier, PreviewZoom::quadruple},
      {Qt::Key_Plus, Qt::ControlModifier, PreviewZoom::quadruple},  // the largest stays
      {Qt::Key_Minus, Qt::ControlModifier, PreviewZoom::doubled},
      {Qt::Key_0, Qt::ControlModifier, PreviewZoom::fit},
      {Qt::Key_Minus, Qt::ControlModifier, PreviewZoom::fit},  // nothing below Fit
      {Qt::Key_1, Qt::ControlModifier, PreviewZoom::actual},
      {Qt::Key_Minus, Qt::ControlModifier, PreviewZoom::fit},
  };
  for (const auto& step : steps) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(step.key), step.modifiers);
    EXPECT_EQ(view.position().zoom(), step.zoom) << QKeySequence(step.key | step.modifiers).toString().toStdString();
    // Comparing the checked segment's label, not its index, also proves that the label belongs to
    // the zoom in use.
    EXPECT_EQ(view.zoomControl()->segment(view.zoomControl()->checkedIndex())->text(),
              previewZoomLabel(step.zoom));
  }
  EXPECT_EQ(view.position().center(), (PreviewPoint{0.5, 0.5})) << "keyboard zoom keeps the centre";
}

TEST_F(PreviewScreenTest, BackEscapeChooseAndFullScreen) {
  EnhancementPreviewView& view = open(writePhoto(folder_, "a.jpg", 64, 48));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  view.backButton()->click();
  // The callback here only counts, so the screen stays open and Escape can be tried on the same
  // view.
  EXPECT_EQ(closed_, 1);
  // Sent to a control inside the screen, to show that Escape closes it while a child receives the
  // keys.
  QTest::keyClick(view.zoomControl()->segment(0), Qt::Key_Escape);
  EXPECT_EQ(closed_, 2);
  view.choosePhotoButton()->click();
  EXPECT_EQ(chosen_, 1);

  EXPECT_EQ(view.fullScreenButton()->text(), "Full screen");
  view.fullScreenButton()->click();
  EXPECT_TRUE(window_->isFullScreen());
  EXPECT_EQ(view.fullScreenButton()->text(), "Exit full screen");
  // The window leaving full screen by other means is followed too.
  window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
  EXPECT_EQ(view.fullScreenButton()->text(), "Full screen");
}

TEST_F(PreviewScreenTest, TheFooterNamesWhereTheResultGoes) {
  EnhancementPreviewView& view = open(writePhoto(folder_, "a.jpg", 64, 48));
  const std::pair<OutputMode, const char*> cases[] = {
      {OutputMode::copies, "Save copies beside originals"},
      {OutputMode::folder, "Export to a folder"},
      {OutputMode::replace, "Optimize originals"},
  };
  for (const auto& [mode, text] : cases) {
    // The text is read right after the change, so the open screen has to follow the model at once.
    model_.setOutput(mode);
    EXPECT_EQ(view.outputTitle()->text(), text);
  }
}

}  // namespace
}  // namespace orbisk::app
