#include "OrbiskCore/platform/jpeg/scan_data_bound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;

bool canHold(const std::vector<uint8_t>& jpeg) { return scansCanHoldTheirBlocks(walkJPEG(jpeg)); }

// Flat pictures are the most compressible there are: with tables made for them, a sequential
// scan takes exactly the floor's two bits per block, a progressive DC scan its one bit.
struct FlatCase {
  const char* name;
  testing::JPEGColor color;
  bool subsample420;
  bool progressive;
  bool optimizeCoding;
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

class ScanDataBoundFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(ScanDataBoundFlat, AFlatPictureHoldsItsBlocks) {
  const FlatCase& c = GetParam();
  testing::JPEGRecipe recipe;
  recipe.width = 2000;
  recipe.height = 1500;
  recipe.color = c.color;
  recipe.subsample420 = c.subsample420;
  recipe.progressive = c.progressive;
  recipe.optimizeCoding = c.optimizeCoding;
  const int components = c.color == testing::JPEGColor::gray ? 1 : 3;
  for (const uint8_t level : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(level));
    const std::vector<uint8_t> flat(static_cast<size_t>(recipe.width) * recipe.height * components, level);
    const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe, flat);
    EXPECT_TRUE(canHold(jpeg)) << jpeg.size() << " bytes";
    // The same data declaring a picture four times as tall cannot hold it (standard tables take
    // up to six bits for a flat block).
    EXPECT_FALSE(canHold(testing::withDeclaredSize(jpeg, recipe.width, recipe.height * 4)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, ScanDataBoundFlat,
    ::testing::Values(FlatCase{"GrayBaseline", testing::JPEGColor::gray, true, false, false},
                      FlatCase{"GrayOptimised", testing::JPEGColor::gray, true, false, true},
                      FlatCase{"GrayProgressive", testing::JPEGColor::gray, true, true, true},
                      FlatCase{"Colour420Optimised", testing::JPEGColor::rgb, true, false, true},
                      FlatCase{"Colour444Optimised", testing::JPEGColor::rgb, false, false, true},
                      FlatCase{"Colour420Progressive", testing::JPEGColor::rgb, true, true, true},
                      FlatCase{"Colour444Progressive", testing::JPEGColor::rgb, false, true, true}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

// Camera photos (mate-backgrounds), large progressive ones (lomiri-wallpapers) and flat desktop
// patterns, highly compressible skies and shadows included.
TEST(ScanDataBound, RealPhotosHoldTheirBlocks) {
  const fs::path folder = "/usr/share/backgrounds";
  if (!fs::is_directory(folder / "mate/nature")) GTEST_SKIP() << "mate-backgrounds is not installed";
  int photos = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".jpg") continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<uint8_t> jpeg = testing::readFile(entry.path());
    EXPECT_TRUE(canHold(jpeg));
    ++photos;
  }
  EXPECT_GT(photos, 0);
}

// A small real picture declaring a huge one: the 1.4 KB kind that cost minutes and gigabytes.
TEST(ScanDataBound, ASmallPictureDeclaringAHugeOneCannotHoldIt) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    testing::JPEGRecipe recipe;
    recipe.width = 256;
    recipe.height = 192;
    recipe.quality = 20;
    recipe.progressive = progressive;
    const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
    EXPECT_TRUE(canHold(jpeg));
    EXPECT_FALSE(canHold(testing::withDeclaredSize(jpeg, 16384, 16384)));
    EXPECT_FALSE(canHold(testing::withDeclaredSize(jpeg, 1024, 1024)));
    if (!progressive) {
      // With data enough for the declared blocks (zeros, here) it could be a real picture: 1024 x
      // 1024 in 4:2:0 has 24 576 blocks, two bits each at the least.
      EXPECT_TRUE(canHold(testing::withLongerLastScan(testing::withDeclaredSize(jpeg, 1024, 1024), 6144)));
    }
  }
}

// Where there is no floor, or nothing to judge, the bound says nothing.
TEST(ScanDataBound, NoFloorWhereNoneCanBeSet) {
  EXPECT_TRUE(canHold({}));
  EXPECT_TRUE(canHold({0xFF, 0xD8, 0xFF, 0xD9}));
  // Only a header: no scan to judge.
  const std::vector<uint8_t> jpeg = testing::makeJPEG(testing::JPEGRecipe());
  const JPEGStructure header = walkJPEG(jpeg, JPEGReading::headerSegments);
  EXPECT_TRUE(scansCanHoldTheirBlocks(header));
}

}  // namespace
}  // namespace orbisk
