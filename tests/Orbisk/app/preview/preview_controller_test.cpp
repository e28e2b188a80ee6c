// Loading a photo for the preview screen and keeping its enhanced picture in step with the
// settings: the pause that gathers quick changes, cancellation, and what stays on show meanwhile.
#include "Orbisk/app/preview/preview_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include <QSignalSpy>
#include <QTest>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/preview/detail_bands.h"
#include "OrbiskCore/preview/preview_loader.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr int kWait = 10000;

fs::path writePlainPhoto(const TemporaryFolder& folder, const std::string& name, int width, int height,
                    int orientation = 1) {
  testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  if (orientation != 1) recipe.markers.push_back({0xE1, testing::exifWithOrientation(orientation)});
  const fs::path path = folder / name;
  testing::writeFile(path, testing::makeJPEG(recipe));
  return path;
}

// The real loader, with every enhancement counted (and optionally replaced).
struct CountingLoader {
  std::shared_ptr<std::atomic<int>> enhancements = std::make_shared<std::atomic<int>>(0);
  PreviewSource::Enhance enhance = [](const RasterImage& image, const EnhancementOptions& options,
                                     const CancellationToken& token) { return PhotoEnhancer::apply(image, options, token); };

  // Every enhancement waits until the returned promise is fulfilled.
  std::shared_ptr<std::promise<void>> holdEnhancements() {
    auto gate = std::make_shared<std::promise<void>>();
    enhance = [open = gate->get_future().share()](const RasterImage& image, const EnhancementOptions& options,
                                                   const CancellationToken& token) {
      open.wait();
      return PhotoEnhancer::apply(image, options, token);
    };
    return gate;
  }

  PreviewController::Loader loader() const {
    return [count = enhancements, enhance = enhance](const fs::path& path, const CancellationToken& token) {
      const std::shared_ptr<PreviewSource> real = PhotoEnhancer::loadPreviewImage(path, token);
      return std::make_shared<PreviewSource>(
          real->image(), real->orientation(), real->noiseEstimate(),
          [count, enhance](const RasterImage& image, const EnhancementOptions& options, const CancellationToken& t) {
            ++*count;
            return enhance(image, options, t);
          });
    };
  }
};

bool waitUntilLoaded(const PreviewController& controller) {
  return QTest::qWaitFor([&] { return controller.source() || !controller.loadError().isEmpty(); }, kWait);
}

TEST(PreviewController, LoadsUprightAndIsReadyWithoutEnhancements) {
  TemporaryFolder folder;
  PreviewController controller;
  QSignalSpy finished(&controller, &PreviewController::loadFinished);
  controller.setSettings(EnhancementOptions(0, 0, true), true);
  controller.open(writePlainPhoto(folder, "turned.jpg", 64, 48, 6));
  EXPECT_TRUE(controller.isBusy());
  EXPECT_FALSE(controller.isReady());

  ASSERT_TRUE(waitUntilLoaded(controller));
  ASSERT_TRUE(controller.source()) << controller.loadError().toStdString();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(controller.source()->displaySize(), (PreviewSize{48, 64}));
  ASSERT_TRUE(controller.original());
  EXPECT_EQ(controller.original()->full().size(), QSize(64, 48));  // stored orientation
  EXPECT_TRUE(controller.isReady());
  EXPECT_FALSE(controller.isBusy());
  EXPECT_EQ(controller.shownAfter(), controller.original());
}

TEST(PreviewController, QuickChangesStartOneEnhancementAfterThePause) {
  TemporaryFolder folder;
  CountingLoader counting;
  PreviewController controller(counting.loader());
  QSignalSpy started(&controller, &PreviewController::enhancementStarted);
  controller.setSettings(EnhancementOptions(0, 0, false), true);
  controller.open(writePlainPhoto(folder, "a.jpg", 96, 64));
  ASSERT_TRUE(waitUntilLoaded(controller));

  // A slider dragged through three steps within the pause.
  controller.setSettings(EnhancementOptions(0, 0.2, false), true);
  controller.setSettings(EnhancementOptions(0, 0.25, false), true);
  QTest::qWait(40);
  controller.setSettings(EnhancementOptions(0.3, 0.25, false), true);
  EXPECT_EQ(started.count(), 0);
  EXPECT_TRUE(controller.isBusy());

  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isReady(); }, kWait)) << controller.filterError().toStdString();
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(counting.enhancements->load(), 1);
  ASSERT_TRUE(controller.rendered());
  EXPECT_EQ(controller.rendered()->options, EnhancementOptions(0.3, 0.25, false));
  EXPECT_EQ(controller.shownAfter(), controller.rendered()->picture);
  EXPECT_NE(controller.shownAfter(), controller.original());
}

TEST(PreviewController, ThePreviousResultStaysOnShowUntilTheNextArrives) {
  TemporaryFolder folder;
  // Enhancements wait for the test's word, so the in-between state can be looked at.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  CountingLoader counting;
  auto calls = std::make_shared<std::atomic<int>>(0);
  counting.enhance = [open, calls](const RasterImage& image, const EnhancementOptions& options,
                                   const CancellationToken& token) {
    if (++*calls > 1) open.wait();
    return PhotoEnhancer::apply(image, options, token);
  };
  PreviewController controller(counting.loader());
  controller.setSettings(EnhancementOptions(0, 0.5, false), true);
  controller.open(writePlainPhoto(folder, "a.jpg", 64, 48));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isReady(); }, kWait));
  const std::shared_ptr<const PreviewPicture> first = controller.shownAfter();

  controller.setSettings(EnhancementOptions(0, 0.8, false), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls->load() == 2; }, kWait));
  EXPECT_FALSE(controller.isReady());
  EXPECT_TRUE(controller.isBusy());
  EXPECT_EQ(controller.shownAfter(), first);

  gate->set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isReady(); }, kWait));
  EXPECT_NE(controller.shownAfter(), first);
  EXPECT_EQ(controller.rendered()->options, EnhancementOptions(0, 0.8, false));
}

TEST(PreviewController, ResultsOfCancelledRunsAreDropped) {
  TemporaryFolder folder;
  const fs::path slow = writePlainPhoto(folder, "slow.jpg", 64, 48);
  const fs::path quick = writePlainPhoto(folder, "quick.jpg", 48, 32);
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  PreviewController controller([slow, open](const fs::path& path, const CancellationToken& token) {
    if (path == slow) open.wait();
    return PhotoEnhancer::loadPreviewImage(path, token);
  });
  controller.open(slow);
  controller.open(quick);
  ASSERT_TRUE(waitUntilLoaded(controller));
  gate->set_value();
  QTest::qWait(200);  // the slow load finishes and delivers meanwhile
  EXPECT_EQ(controller.source()->displaySize(), (PreviewSize{48, 32}));

}

TEST(PreviewController, StoppingDropsAnEnhancementInFlight) {
  TemporaryFolder folder;
  CountingLoader counting;
  const std::shared_ptr<std::promise<void>> gate = counting.holdEnhancements();
  PreviewController controller(counting.loader());
  controller.setSettings(EnhancementOptions(0, 0.5, false), true);
  controller.open(writePlainPhoto(folder, "a.jpg", 64, 48));
  ASSERT_TRUE(QTest::qWaitFor([&] { return counting.enhancements->load() == 1; }, kWait));
  controller.stop();
  gate->set_value();
  QTest::qWait(300);  // the enhancement ends and its result is handed back meanwhile
  EXPECT_FALSE(controller.rendered());
  EXPECT_FALSE(controller.isReady());
  EXPECT_TRUE(controller.filterError().isEmpty());
}

TEST(PreviewController, AFailedEnhancementIsShownUntilSettingsThatWorkMakeItReady) {
  TemporaryFolder folder;
  CountingLoader counting;
  counting.enhance = [](const RasterImage&, const EnhancementOptions&, const CancellationToken&) -> RasterImage {
    throw PhotoProcessingError::unsupported(kEnhanceFormatMessage);
  };
  PreviewController controller(counting.loader());
  controller.setSettings(EnhancementOptions(0, 0.4, false), true);
  controller.open(writePlainPhoto(folder, "a.jpg", 64, 48));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.filterError().isEmpty(); }, kWait));
  EXPECT_EQ(controller.filterError(), QString(kEnhanceFormatMessage));
  EXPECT_FALSE(controller.rendered());
  EXPECT_FALSE(controller.isReady());
  EXPECT_FALSE(controller.isBusy());
  EXPECT_EQ(controller.shownAfter(), nullptr);

  controller.setSettings(EnhancementOptions(0, 0, false), true);
  EXPECT_TRUE(controller.filterError().isEmpty());
  EXPECT_TRUE(controller.isReady());
}

TEST(PreviewController, LosslessShowsTheOriginalAndNeverEnhances) {
  TemporaryFolder folder;
  CountingLoader counting;
  PreviewController controller(counting.loader());
  controller.setSettings(EnhancementOptions(0.5, 0.5, true), false);
  controller.open(writePlainPhoto(folder, "a.jpg", 64, 48));
  ASSERT_TRUE(waitUntilLoaded(controller));
  EXPECT_TRUE(controller.isReady());
  EXPECT_EQ(controller.options(), EnhancementOptions());
  EXPECT_EQ(controller.shownAfter(), controller.original());
  QTest::qWait(PreviewController::kSettlePause.count() + 50);
  EXPECT_EQ(counting.enhancements->load(), 0);
}

TEST(PreviewController, PhotosThatCannotBePreviewedSayWhy) {
  TemporaryFolder folder;
  testing::writeFile(folder / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  // A second picture after the first one's end, as phones store gain maps.
  std::vector<uint8_t> twoPictures = testing::makeJPEG({});
  testing::JPEGRecipe small;
  small.width = 32;
  small.height = 24;
  const std::vector<uint8_t> second = testing::makeJPEG(small);
  twoPictures.insert(twoPictures.end(), second.begin(), second.end());
  testing::writeFile(folder / "gainmap.jpg", twoPictures);
  const struct {
    fs::path path;
    const char* message;
  } cases[] = {
      {folder / "missing.jpg", "This file is not a complete, readable JPEG."},
      {folder / "broken.jpg", "This file is not a complete, readable JPEG."},
      {folder / "gainmap.jpg", kEnhanceMultiImageMessage},
      {fs::path(ORBISK_FIXTURES_DIR) / "apple-gainmap-depth.heic", kEnhanceGainMapMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PreviewController controller;
    controller.setSettings(EnhancementOptions(0, 0.5, false), true);
    controller.open(c.path);
    ASSERT_TRUE(waitUntilLoaded(controller));
    EXPECT_EQ(controller.loadError().toStdString(), c.message);
    EXPECT_FALSE(controller.source());
    EXPECT_FALSE(controller.isReady());
    EXPECT_FALSE(controller.isBusy());
  }
}

// The samples of a picture made ready for the screen, as the painter gets them.
QImage shownPixels(const PreviewPicture& picture, const QRect& rect) { return picture.full().copy(rect); }

// The stored samples of `image` inside `rect`, row after row, without padding.
std::vector<uint8_t> samples(const RasterImage& image, const PixelRect& rect) {
  const RasterImage piece = *cropped(image, rect);
  std::vector<uint8_t> bytes;
  for (int y = 0; y < piece.height(); ++y) bytes.insert(bytes.end(), piece.row(y), piece.row(y) + piece.rowSampleBytes());
  return bytes;
}

// A 250 x 720 detail of a 1000 x 800 photo: at most a quarter of it, so it is made first, and
// three bands of it.
constexpr PixelRect kDetail{300, 40, 250, 720};

// Opens that photo, unenhanced, with kDetail on show: ready for a change of settings.
void openShowingDetail(PreviewController& controller, const TemporaryFolder& folder) {
  controller.setVisiblePixels([] { return kDetail; });
  controller.setSettings(EnhancementOptions(0, 0, false), true);
  controller.open(writePlainPhoto(folder, "a.jpg", 1000, 800));
  ASSERT_TRUE(waitUntilLoaded(controller));
}

// The pieces on show whenever the controller reports a change.
struct PieceLog {
  explicit PieceLog(const PreviewController& controller) {
    QObject::connect(&controller, &PreviewController::changed,
                     [this, &controller] { snapshots.push_back(controller.shownRegions()); });
  }
  std::vector<std::vector<PreviewController::Region>> snapshots;
};

TEST(PreviewController, TheDetailOnShowArrivesFirstBandByBandFromItsMiddle) {
  TemporaryFolder folder;
  // The whole photo waits for the test's word; the bands do not go through it.
  CountingLoader counting;
  const std::shared_ptr<std::promise<void>> gate = counting.holdEnhancements();
  PreviewController controller(counting.loader());
  ASSERT_NO_FATAL_FAILURE(openShowingDetail(controller, folder));
  const std::vector<PixelRect> bands = detailBands(kDetail, PreviewController::kBandPixels);
  ASSERT_EQ(bands.size(), 3u);

  PieceLog log(controller);
  const EnhancementOptions options(0.2, 0.5, false);
  controller.setSettings(options, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isDetailComplete(); }, kWait));
  // Still waiting for the whole photo: the screen says so, and Fit has nothing new yet.
  EXPECT_FALSE(controller.isReady());
  EXPECT_TRUE(controller.isBusy());
  EXPECT_FALSE(controller.rendered());

  // One band more at each change, in the planned order (the middle first), none made twice.
  std::vector<PixelRect> arrived;
  for (const std::vector<PreviewController::Region>& shown : log.snapshots) {
    if (shown.empty()) continue;
    ASSERT_EQ(shown.size(), arrived.size() + 1);
    arrived.push_back(shown.back().where);
  }
  EXPECT_EQ(arrived, bands);
  const std::vector<PreviewController::Region> pieces = controller.shownRegions();
  ASSERT_EQ(pieces.size(), bands.size());
  int64_t covered = 0;
  for (const PreviewController::Region& piece : pieces) {
    EXPECT_EQ(piece.options, options);
    EXPECT_EQ(piece.picture->full().size(), QSize(static_cast<int>(piece.where.width), static_cast<int>(piece.where.height)));
    covered += piece.where.width * piece.where.height;
  }
  // The bands lie side by side (the order above), so their area is the detail's when they cover it.
  EXPECT_EQ(covered, kDetail.width * kDetail.height);

  gate->set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isReady(); }, kWait));
  EXPECT_TRUE(controller.shownRegions().empty());
  EXPECT_FALSE(controller.isDetailComplete());
  // Each band holds exactly the whole photo's pixels there, as stored and as the screen gets them.
  const PreviewPicture& whole = *controller.rendered()->picture;
  for (const PreviewController::Region& piece : pieces) {
    SCOPED_TRACE(piece.where.y);
    const PixelRect all{0, 0, piece.where.width, piece.where.height};
    EXPECT_EQ(samples(piece.picture->image(), all), samples(whole.image(), piece.where));
    EXPECT_EQ(shownPixels(*piece.picture, piece.picture->full().rect()),
              shownPixels(whole, QRect(static_cast<int>(piece.where.x), static_cast<int>(piece.where.y),
                                       static_cast<int>(piece.where.width), static_cast<int>(piece.where.height))));
  }
}

TEST(PreviewController, ANewerChangeDropsTheBandsOfTheOneItReplaces) {
  TemporaryFolder folder;
  CountingLoader counting;
  const std::shared_ptr<std::promise<void>> gate = counting.holdEnhancements();
  PreviewController controller(counting.loader());
  ASSERT_NO_FATAL_FAILURE(openShowingDetail(controller, folder));

  // The slider moves on the moment the first band of the earlier setting is on show, while the
  // worker makes its next band.
  const EnhancementOptions stale(0.2, 0.5, false);
  const EnhancementOptions newer(0.4, 0.3, false);
  bool changedOnce = false;
  QObject::connect(&controller, &PreviewController::changed, [&] {
    if (!changedOnce && !controller.shownRegions().empty()) {
      changedOnce = true;
      controller.setSettings(newer, true);
    }
  });
  PieceLog log(controller);
  controller.setSettings(stale, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isDetailComplete(); }, kWait));
  gate->set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isReady(); }, kWait));
  EXPECT_EQ(controller.rendered()->options, newer);

  // The earlier setting's one band stays on show until the newer setting's first band covers it;
  // none of its later bands ever shows.
  bool newerSeen = false;
  for (const std::vector<PreviewController::Region>& shown : log.snapshots) {
    const auto isStale = [&](const PreviewController::Region& piece) { return piece.options == stale; };
    EXPECT_LE(std::count_if(shown.begin(), shown.end(), isStale), 1);
    newerSeen |= std::any_of(shown.begin(), shown.end(), [&](const auto& piece) { return piece.options == newer; });
    if (newerSeen) {
      EXPECT_EQ(std::count_if(shown.begin(), shown.end(), isStale), 0);
    }
  }
  EXPECT_TRUE(newerSeen);
}

TEST(PreviewController, AtFitOrWithMostOfThePhotoOnShowTheWholePhotoComesStraightAway) {
  TemporaryFolder folder;
  PreviewController controller;
  PixelRect shown{0, 0, 400, 300};
  controller.setVisiblePixels([&shown] { return shown; });
  bool regionSeen = false;
  QObject::connect(&controller, &PreviewController::changed, [&] { regionSeen |= !controller.shownRegions().empty(); });
  controller.setSettings(EnhancementOptions(0, 0, false), true);
  controller.open(writePlainPhoto(folder, "a.jpg", 400, 300));
  ASSERT_TRUE(waitUntilLoaded(controller));

  for (const PixelRect& visible : {PixelRect{0, 0, 400, 300}, PixelRect{0, 0, 201, 150}}) {
    shown = visible;
    controller.setSettings(EnhancementOptions(0, 0.1 * (1 + visible.width % 3), false), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isReady(); }, kWait));
  }
  EXPECT_FALSE(regionSeen);

  // A detail made for settings that no edit replaced is not laid over the original.
  shown = {10, 10, 20, 20};
  controller.setSettings(EnhancementOptions(0, 0.6, false), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.shownRegions().empty() || controller.isReady(); }, kWait));
  controller.setSettings(EnhancementOptions(0, 0, false), true);
  EXPECT_TRUE(controller.shownRegions().empty());
  EXPECT_EQ(controller.shownAfter(), controller.original());
}

}  // namespace
}  // namespace orbisk::app
