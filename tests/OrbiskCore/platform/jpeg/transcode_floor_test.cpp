#include "OrbiskCore/platform/jpeg/transcode_floor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

// Bits that every nonzero AC coefficient costs at the least (one of code, its magnitude's), from
// the coefficients libjpeg reads.
uint64_t floorFromCoefficients(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr errors{};
  decoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&decoder, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&decoder);
  uint64_t bits = 0;
  for (int c = 0; c < decoder.num_components; ++c) {
    const jpeg_component_info& component = decoder.comp_info[c];
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = decoder.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&decoder),
                                                            coefficients[c], row, 1, FALSE);
      for (JDIMENSION b = 0; b < component.width_in_blocks; ++b) {
        for (int k = 1; k < DCTSIZE2; ++k) {
          int value = blocks[0][b][k];
          if (value == 0) continue;
          if (value < 0) value = -value;
          bits += 1 + static_cast<uint64_t>(32 - __builtin_clz(static_cast<unsigned>(value)));
        }
      }
    }
  }
  jpeg_destroy_decompress(&decoder);
  return (bits + 7) / 8;
}

TEST(TranscodeFloor, BaselineJPEGsCountEveryCoefficientAndNoTranscodeIsSmaller) {
  // Recipes: 4:2:0, 4:4:4, gray, CMYK, a low quality.
  std::vector<testing::JPEGRecipe> recipes(5);
  recipes[0].width = 203, recipes[0].height = 117;
  recipes[1].width = 96, recipes[1].height = 77, recipes[1].quality = 97, recipes[1].subsample420 = false;
  recipes[2].width = 131, recipes[2].color = testing::JPEGColor::gray, recipes[2].quality = 75;
  recipes[3].width = 40, recipes[3].height = 40, recipes[3].color = testing::JPEGColor::cmyk;
  recipes[4].width = 160, recipes[4].height = 90, recipes[4].quality = 30, recipes[4].seed = 7;
  const std::filesystem::path jpegtran = std::filesystem::path(ORBISK_TOOLS_DIR) / "jpegtran";
  for (size_t i = 0; i < recipes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> jpeg = testing::makeJPEG(recipes[i]);
    const std::optional<uint64_t> floor = transcodeFloor(jpeg);
    ASSERT_TRUE(floor);
    EXPECT_EQ(transcodeFloor(walkJPEG(jpeg), jpeg), floor) << "from a walk already made";
    EXPECT_GT(*floor, 0u);
    EXPECT_EQ(*floor, floorFromCoefficients(jpeg));
    const CancellationToken token;
    const auto transcoded = runTranscoder(jpegtran, jpeg, token).bytes;
    ASSERT_TRUE(transcoded);
    EXPECT_LT(*floor, transcoded->size());
    // jpegtran's own output is progressive: no floor is read from it.
    EXPECT_FALSE(transcodeFloor(*transcoded));
  }
}

TEST(TranscodeFloor, NothingForWhatItDoesNotFollowExactly) {
  const std::vector<uint8_t> jpeg = testing::makeJPEG(testing::JPEGRecipe());
  ASSERT_TRUE(transcodeFloor(jpeg));

  testing::JPEGRecipe progressive;
  progressive.progressive = true;
  EXPECT_FALSE(transcodeFloor(testing::makeJPEG(progressive)));

  // A restart interval, declared right after SOI.
  std::vector<uint8_t> restarts = jpeg;
  const std::vector<uint8_t> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10};
  restarts.insert(restarts.begin() + 2, dri.begin(), dri.end());
  EXPECT_FALSE(transcodeFloor(restarts));

  // Cut inside the scan, with and without an end marker after the cut.
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.end() - 40);
  EXPECT_FALSE(transcodeFloor(cut));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  EXPECT_FALSE(transcodeFloor(cut));

  // Bytes that belong to no segment before the first scan: libjpeg steps over them, the floor
  // does not follow such a header.
  std::vector<uint8_t> stray = jpeg;
  stray.insert(stray.begin() + walkJPEG(jpeg).headerSegments.front().range.end, {0x12, 0x34});
  EXPECT_FALSE(transcodeFloor(stray));

  // Stray bytes between the last block and the end marker.
  std::vector<uint8_t> extra(jpeg.begin(), jpeg.end() - 2);
  extra.insert(extra.end(), {0x12, 0x34, 0xFF, 0xD9});
  EXPECT_FALSE(transcodeFloor(extra));

  EXPECT_FALSE(transcodeFloor(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 200)));
  EXPECT_FALSE(transcodeFloor(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_FALSE(transcodeFloor(std::vector<uint8_t>{}));
}

}  // namespace
}  // namespace orbisk
