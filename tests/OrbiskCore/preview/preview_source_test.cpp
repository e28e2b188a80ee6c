/*
 * Checks how a photo is loaded for preview, turned upright, enhanced and cached. Small JPEG and
 * HEIC files are built in memory, written to a temporary folder and loaded through PhotoEnhancer,
 * while the cache and region tests build a PreviewSource directly from generated pixels. Those
 * tests pass in a counting wrapper around the real enhancer, so the number of calls tells a cached
 * result from a computed one, and equal buffer pointers tell a shared picture from a copy. The
 * counts run on through a test, so the order of the enhanced calls matters.
 */
#include "OrbiskCore/preview/preview_loader.h"
#include "OrbiskCore/preview/preview_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/drawing.h"
#include "support/heic_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/raster_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// ---- orientation ----

// The upright point of stored (x, y) as the transform gives it: it works with y pointing up.
PreviewPoint uprightByTransform(const AffineTransform& transform, const PreviewSize& display, double x, double y,
                                double h) {
  // The flip going in uses the stored height and the flip coming out uses the display height,
  // which differ when the turn swaps the sides. For a 4032x3024 photo with orientation 6, stored
  // (0, 0) goes in as (0, 3024) and the resulting y is taken from 4032.
  const PreviewPoint up = transform.apply(PreviewPoint{x, h - y});
  return {up.x, display.height - up.y};
}

RasterImage grayImage(int width, int height) {
  return testing::packedImage(width, height, 1, std::vector<uint8_t>(static_cast<size_t>(width) * height, 128));
}

// 0 and 9 lie just outside the valid range 1 to 8 and must behave as 1.
TEST(PreviewOrientation, EveryValueFollowsTheTableAndInvalidOnesAreUpright) {
  const RasterImage photo = grayImage(4032, 3024);
  for (int orientation = 0; orientation <= 9; ++orientation) {
    SCOPED_TRACE(orientation);
    const PreviewSource source(photo, orientation, NoiseEstimate{});
    const int expected = orientation >= 1 && orientation <= 8 ? orientation : 1;
    EXPECT_EQ(source.orientation(), expected);
    // Orientations 5 to 8 exchange rows and columns, so the display size is the stored size with
    // its sides swapped.
    const bool swaps = expected >= 5;
    EXPECT_EQ(source.displaySize(), (swaps ? PreviewSize{3024, 4032} : PreviewSize{4032, 3024}));
    for (const PreviewPoint stored : {PreviewPoint{0, 0}, PreviewPoint{4032, 0}, PreviewPoint{0, 3024},
                                      PreviewPoint{1000, 250}, PreviewPoint{4032, 3024}}) {
      const auto [wantX, wantY] = testing::uprightPoint(expected, stored.x, stored.y, 4032, 3024);
      const PreviewPoint got = uprightByTransform(source.displayTransform(), source.displaySize(), stored.x, stored.y, 3024);
      EXPECT_DOUBLE_EQ(got.x, wantX);
      EXPECT_DOUBLE_EQ(got.y, wantY);
    }
  }
}

// Compares two independent routes to the upright picture: the display transform applied to
// coordinates, and oriented() applied to the pixels themselves. The 24x16 picture is not square,
// so a missed swap of the sides shows in the size checks.
TEST(PreviewOrientation, LoadedJPEGsTurnLikeTheDecodedUprightPicture) {
  TemporaryFolder folder;
  for (int orientation = 0; orientation <= 9; ++orientation) {
    SCOPED_TRACE(orientation);
    testing::JPEGRecipe recipe;
    recipe.width = 24;
    recipe.height = 16;
    recipe.markers = {{0xE1, testing::exifWithOrientation(orientation)}};
    const fs::path path = folder / ("o" + std::to_string(orientation) + ".jpg");
    testing::writeFile(path, testing::makeJPEG(recipe));
    const CancellationToken token;
    const auto source = PhotoEnhancer::loadPreviewImage(path, token);
    ASSERT_TRUE(source);
    const int expected = orientation >= 1 && orientation <= 8 ? orientation : 1;
    EXPECT_EQ(source->orientation(), expected);
    // The image keeps its stored size even for orientations 5 to 8; only displaySize and
    // displayTransform carry the turn.
    EXPECT_EQ(source->image().width(), 24);
    EXPECT_EQ(source->image().height(), 16);

    // Each stored pixel's centre lands on the pixel of the upright picture that holds its samples.
    const RasterImage& stored = source->image();
    const RasterImage upright = oriented(stored, expected);
    ASSERT_EQ(upright.width(), source->displaySize().width);
    ASSERT_EQ(upright.height(), source->displaySize().height);
    const size_t pixelBytes = static_cast<size_t>(stored.bitsPerPixel() / 8);
    for (int y = 0; y < stored.height(); ++y) {
      for (int x = 0; x < stored.width(); ++x) {
        // Centres are used because corners lie on pixel borders. When a 24 pixel wide row is
        // mirrored, x = 0 lands on 24, outside the picture, while 0.5 lands on 23.5 and rounds
        // down to pixel 23.
        const PreviewPoint at =
            uprightByTransform(source->displayTransform(), source->displaySize(), x + 0.5, y + 0.5, stored.height());
        const int ux = static_cast<int>(std::floor(at.x));
        const int uy = static_cast<int>(std::floor(at.y));
        ASSERT_EQ(std::memcmp(upright.row(uy) + ux * pixelBytes, stored.row(y) + x * pixelBytes, pixelBytes), 0)
            << x << "," << y;
      }
    }
  }
}

// ---- loading ----

TEST(LoadPreviewImage, KeepsTheStoredPictureAndItsNoiseEstimate) {
  TemporaryFolder folder;
  testing::JPEGRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  const fs::path path = folder / "photo.jpg";
  testing::writeFile(path, testing::makeJPEG(recipe));
  const CancellationToken token;
  const auto source = PhotoEnhancer::loadPreviewImage(path, token);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->displaySize(), (PreviewSize{160, 120}));
  // The estimate is made from the stored pixels, so assessing the same image again must give an
  // equal one.
  EXPECT_EQ(source->noiseEstimate(), NoiseEstimator::assess(source->image(), token));
  // Rules out that the two equal estimates above were both drawn from no patches at all.
  EXPECT_GT(source->noiseEstimate().sampledPatches, 0);

  const fs::path heic = folder / "photo.heic";
  testing::writeFile(heic, testing::makeHEIC({}));
  const auto heicSource = PhotoEnhancer::loadPreviewImage(heic, token);
  ASSERT_TRUE(heicSource);
  EXPECT_EQ(heicSource->image().width(), 64);
  EXPECT_EQ(heicSource->image().height(), 48);
  EXPECT_EQ(heicSource->orientation(), 1);

  // The token is cancelled before the call, so a file that loaded well above must now end in
  // CancellationError.
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_THROW(PhotoEnhancer::loadPreviewImage(path, cancelled), CancellationError);
}

TEST(LoadPreviewImage, PaddingAfterTheEndOfImageIsNoExtraPicture) {
  TemporaryFolder folder;
  const CancellationToken token;
  // Runs of one byte value, and a short tail that begins with two other bytes, all have to load.
  // Their lengths differ, which also keeps the file names apart.
  const std::vector<std::vector<uint8_t>> tails = {
      std::vector<uint8_t>(44758, 0x00), std::vector<uint8_t>(300, 0xFF), {0x4B, 0x9E, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& tail : tails) {
    std::vector<uint8_t> jpeg = testing::makeJPEG({});
    jpeg.insert(jpeg.end(), tail.begin(), tail.end());
    const fs::path path = folder / ("padded-" + std::to_string(tail.size()) + ".jpg");
    testing::writeFile(path, jpeg);
    const auto source = PhotoEnhancer::loadPreviewImage(path, token);
    ASSERT_TRUE(source) << tail.size();
    EXPECT_EQ(source->image().width(), 64);
  }
}

// Each file is made by a plain function pointer, so its bytes are built only when the test reaches
// that case. The name serves as both trace label and file name.
struct RefusalCase {
  const char* name;
  std::vector<uint8_t> (*bytes)();
  std::string message;  // "" : invalidJPEG
};

std::vector<uint8_t> plainJPEG() { return testing::makeJPEG({}); }

const RefusalCase kRefusals[] = {
    {"notAnImage", [] { return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0}; }, ""},
    {"empty", [] { return std::vector<uint8_t>{}; }, ""},
    {"truncatedJPEG",
     [] {
       // The first half is intact, so the file starts as a proper JPEG and fails only because its
       // data ends early.
       auto jpeg = plainJPEG();
       jpeg.resize(jpeg.size() / 2);
       return jpeg;
     },
     ""},
    {"multiPictureSegment",
     [] {
       testing::JPEGRecipe recipe;
       // The segment alone is enough for the refusal; no second picture is appended here.
       recipe.markers = {{0xE2, {'M', 'P', 'F', 0, 'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0}}};
       return testing::makeJPEG(recipe);
     },
     kEnhanceMultiImageMessage},
    {"imageAfterEndOfImage",
     [] {
       auto jpeg = plainJPEG();
       const auto second = plainJPEG();
       jpeg.insert(jpeg.end(), second.begin(), second.end());
       return jpeg;
     },
     kEnhanceMultiImageMessage},
    {"textAfterEndOfImage",
     [] {
       auto jpeg = plainJPEG();
       // Unlike the padding accepted above, these forty bytes are refused with the same message as
       // a real second picture.
       const std::string text = "This block is forty bytes of plain text.";
       jpeg.insert(jpeg.end(), text.begin(), text.end());
       return jpeg;
     },
     kEnhanceMultiImageMessage},
    {"avif",
     [] {
       testing::HEICRecipe recipe;
       recipe.av1 = true;
       return testing::makeHEIC(recipe);
     },
     ""},
    {"twoHEICImages",
     [] {
       testing::HEICRecipe recipe;
       // Two pictures in a HEIC file give the general invalidJPEG error, not the multi-image
       // message that JPEG files get.
       recipe.images = 2;
       return testing::makeHEIC(recipe);
     },
     ""},
    {"heicGainMap",
     [] {
       // An ISO 21496-1 tone-map image built on the primary one.
       return testing::editMeta(testing::makeHEIC({}), [](testing::BoxNode& meta) {
         // The new item 900 points at the primary image's own bytes and names that image as its
         // input, so no gain map data has to be made.
         const uint32_t primary = testing::primaryItemOf(meta);
         testing::addItem(meta, 900, "tmap");
         testing::copyItemLocation(meta, primary, 900);
         testing::addReference(meta, "dimg", 900, {primary});
       });
     },
     kEnhanceGainMapMessage},
};

TEST(LoadPreviewImage, RefusesWhatEnhancementCannotKeep) {
  TemporaryFolder folder;
  const CancellationToken token;
  // If nothing is thrown, the lambda returns an encoding error, which differs from the expected
  // one, so a load that wrongly succeeds fails the comparison.
  EXPECT_EQ(([&] {
              try {
                PhotoEnhancer::loadPreviewImage(folder / "missing.jpg", token);
              } catch (const PhotoProcessingError& error) {
                return error;
              }
              return PhotoProcessingError::encoding();
            }()),
            PhotoProcessingError::invalidJPEG());
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // The ending is the same for every case and says nothing about the format, so the outcome has
    // to come from the bytes.
    const fs::path path = folder / (std::string(c.name) + ".photo");
    testing::writeFile(path, c.bytes());
    try {
      PhotoEnhancer::loadPreviewImage(path, token);
      // This records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, c.message.empty() ? PhotoProcessingError::invalidJPEG()
                                         : PhotoProcessingError::unsupported(c.message));
    }
  }
}

// ---- the cache ----

// A textured colour picture, enough for the real enhancer to change it.
RasterImage texturedImage() {
  RasterLayout layout;
  layout.width = 96;
  layout.height = 64;
  layout.bytesPerRow = 96 * 3;
  auto pixels = std::make_shared<const std::vector<uint8_t>>(testing::syntheticPixels(96, 64, 3, 7));
  return RasterImage(layout, pixels);
}

// Counts the enhancements actually made and lets a test act while one is running.
struct CountingEnhancer {
  // Atomic because enhanced may be called from a second thread, as in the lock test.
  std::atomic<int> calls{0};
  std::function<void(int call, const CancellationToken&)> during;

  // The returned function holds a pointer to this object, so the enhancer has to outlive the
  // source; the tests declare it first.
  PreviewSource::Enhance function() {
    return [this](const RasterImage& image, const EnhancementOptions& options, const CancellationToken& token) {
      const int call = ++calls;
      RasterImage result = PhotoEnhancer::apply(image, options, token);
      // The hook runs after the picture is finished but before the source receives it, on the
      // thread that asked for it.
      if (during) during(call, token);
      return result;
    };
  }
};

// sigma 5.5 suggests 20 %.
NoiseEstimate estimateSuggesting20() { return NoiseEstimate{5.5, 64, 40}; }

TEST(PreviewSourceCache, EqualResolvedOptionsReturnTheSamePicture) {
  CountingEnhancer enhancer;
  const PreviewSource source(texturedImage(), 1, estimateSuggesting20(), enhancer.function());
  const CancellationToken token;

  const RasterImage first = source.enhanced(EnhancementOptions(0.5, 0.3, true), token);
  EXPECT_EQ(enhancer.calls, 1);
  // A new buffer shows that the enhancer really changed something; otherwise the pointer
  // comparisons below would prove little.
  EXPECT_NE(first.buffer(), source.image().buffer());
  EXPECT_EQ(first.width(), 96);
  EXPECT_EQ(first.height(), 64);

  // A different maximum that still resolves to 20 %, and the fixed strengths it resolves to.
  for (const EnhancementOptions& same :
       {EnhancementOptions(0.5, 0.3, true), EnhancementOptions(0.9, 0.3, true), EnhancementOptions(0.2, 0.3, false)}) {
    const RasterImage again = source.enhanced(same, token);
    EXPECT_EQ(again.buffer(), first.buffer());
  }
  EXPECT_EQ(enhancer.calls, 1);

  // One entry only: other settings replace it, and going back recomputes.
  const RasterImage other = source.enhanced(EnhancementOptions(0.1, 0.3, true), token);
  // A maximum of 0.1 caps the suggested 20 %, so these options resolve to another strength and
  // miss the cache.
  EXPECT_EQ(enhancer.calls, 2);
  EXPECT_NE(other.buffer(), first.buffer());
  source.enhanced(EnhancementOptions(0.5, 0.3, true), token);
  EXPECT_EQ(enhancer.calls, 3);

  // Nothing to apply: the photo itself, cached like any other result.
  const RasterImage untouched = source.enhanced(EnhancementOptions(0, 0, false), token);
  EXPECT_EQ(untouched.buffer(), source.image().buffer());
}

TEST(PreviewSourceCache, ACancelledOrFailedCallCachesNothing) {
  CountingEnhancer enhancer;
  const PreviewSource source(texturedImage(), 6, estimateSuggesting20(), enhancer.function());
  const CancellationToken token;
  const RasterImage kept = source.enhanced(EnhancementOptions(0.3, 0, false), token);

  // Cancelled while the picture is made: the picture is thrown away.
  CancellationToken cancelledLater;
  // The cancellation comes once the enhancer has done its work, so the exception has to come from
  // a check made after it returns. The count of 2 confirms that the work was done.
  enhancer.during = [&](int, const CancellationToken&) { cancelledLater.cancel(); };
  EXPECT_THROW(source.enhanced(EnhancementOptions(0, 0.4, false), cancelledLater), CancellationError);
  EXPECT_EQ(enhancer.calls, 2);
  enhancer.during = nullptr;

  // The earlier entry is still there, and the cancelled settings compute again.
  EXPECT_EQ(source.enhanced(EnhancementOptions(0.3, 0, false), token).buffer(), kept.buffer());
  // Still 2: the first picture came from the cache. Had the cancelled call replaced it, this would
  // be 3.
  EXPECT_EQ(enhancer.calls, 2);
  source.enhanced(EnhancementOptions(0, 0.4, false), token);
  EXPECT_EQ(enhancer.calls, 3);

  // An enhancer error is passed on (a 16-bit picture is not enhanced).
  RasterLayout deep;
  // Three 16-bit components make 6 bytes a pixel and 48 a row, so the eight rows fill the 384 byte
  // buffer. No enhancer is passed, so the source uses its default.
  deep.width = 8;
  deep.height = 8;
  deep.bitsPerComponent = 16;
  deep.bitsPerPixel = 48;
  deep.bytesPerRow = 8 * 6;
  const PreviewSource deepSource(RasterImage(deep, std::make_shared<const std::vector<uint8_t>>(8 * 48, 0)), 1,
                                 NoiseEstimate{});
  EXPECT_THROW(deepSource.enhanced(EnhancementOptions(0.3, 0, false), token), PhotoProcessingError);
}

TEST(PreviewSourceCache, TheLockIsNotHeldWhileEnhancing) {
  CountingEnhancer enhancer;
  const PreviewSource source(texturedImage(), 1, estimateSuggesting20(), enhancer.function());
  const CancellationToken token;
  const RasterImage cached = source.enhanced(EnhancementOptions(0, 0.5, false), token);

  // While the second picture is made, another thread reads the cached one.
  bool readMeanwhile = false;
  // The hook runs inside the second enhancement, which is the moment when a lock held too long
  // would block the reader.
  enhancer.during = [&](int call, const CancellationToken&) {
    // If the reader missed the cache, its own enhancement would enter this hook as call 3;
    // returning here keeps it from starting yet another thread.
    if (call != 2) return;
    // Shared with the reader, so that the promise still exists if the thread is detached and sets
    // its value after this hook has returned.
    auto read = std::make_shared<std::promise<const uint8_t*>>();
    auto future = read->get_future();
    std::thread reader([read, &source, &token] {
      read->set_value(source.enhanced(EnhancementOptions(0, 0.5, false), token).buffer()->data());
    });
    // The wait is bounded because a held lock would leave both threads waiting for each other: the
    // reader for the lock, this one for the reader. The timeout turns that into a failed
    // expectation.
    readMeanwhile = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (readMeanwhile) {
      EXPECT_EQ(future.get(), cached.buffer()->data());
      reader.join();
    } else {
      reader.detach();  // it finishes once this call releases the lock
    }
  };
  source.enhanced(EnhancementOptions(0.4, 0, false), token);
  EXPECT_TRUE(readMeanwhile);
  // One call for each setting; the reader added none.
  EXPECT_EQ(enhancer.calls, 2);
}

// ---- regions ----

// The colour samples of a 32-bit R, G, B, skipped-byte picture, row by row.
std::vector<uint8_t> rgbSamples(const RasterImage& image) {
  std::vector<uint8_t> samples;
  for (int y = 0; y < image.height(); ++y) {
    // Steps four bytes a pixel but copies three, so the skipped byte cannot affect a comparison.
    for (int x = 0; x < image.width(); ++x) samples.insert(samples.end(), image.row(y) + 4 * x, image.row(y) + 4 * x + 3);
  }
  return samples;
}

TEST(PreviewSourceRegion, IsTheEnhancedPicturesRectangleWithThePhotosOwnNoiseStrength) {
  CountingEnhancer enhancer;
  const PreviewSource source(texturedImage(), 6, estimateSuggesting20(), enhancer.function());
  const CancellationToken token;
  // Automatic noise reduction: the strength comes from the photo's estimate, not the region's noise.
  const EnhancementOptions options(0.5, 0.3, true);
  // The rectangle is in stored pixels: 50 + 46 reaches the right edge at 96, which would not fit
  // the 64 pixel wide display size of orientation 6.
  const PixelRect region{50, 0, 46, 21};

  // The region has to be asked for before the whole picture; afterwards it would be cut from the
  // cache and the comparison would prove nothing.
  const RasterImage piece = source.enhancedRegion(options, region, token);
  EXPECT_EQ(enhancer.calls, 0);  // made from the region, not from the whole picture
  const RasterImage whole = source.enhanced(options, token);
  ASSERT_EQ(piece.width(), 46);
  ASSERT_EQ(piece.height(), 21);
  // The samples must agree right up to column 50 and row 20, where the photo goes on beyond the
  // region.
  EXPECT_EQ(rgbSamples(piece), rgbSamples(*cropped(whole, region)));

  // Once the whole picture is cached, a region is cut from it.
  const RasterImage again = source.enhancedRegion(options, {0, 60, 200, 30}, token);
  // The request is clipped to the picture: width 200 becomes 96, and from row 60 only 4 of the 64
  // rows remain. The shared buffer shows that no pixels were copied.
  EXPECT_EQ(again.buffer(), whole.buffer());
  EXPECT_EQ(again.width(), 96);
  EXPECT_EQ(again.height(), 4);
  EXPECT_EQ(enhancer.calls, 1);
  // Columns end at 95, so a rectangle starting at 96 has nothing left after clipping and is
  // refused.
  EXPECT_THROW(source.enhancedRegion(options, {96, 0, 5, 5}, token), std::invalid_argument);

  CancellationToken cancelled;
  cancelled.cancel();
  // These options are not the cached ones, so the region would have to be computed, and the
  // cancelled token stops that.
  EXPECT_THROW(source.enhancedRegion(EnhancementOptions(0.1, 0.3, false), region, cancelled), CancellationError);
}

}  // namespace
}  // namespace orbisk
