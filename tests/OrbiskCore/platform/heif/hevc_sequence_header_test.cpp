#include "OrbiskCore/platform/heif/hevc_sequence_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/platform/heif/bmff_box_reader.h"
#include "support/heic_fixtures.h"

namespace orbisk {
namespace {

// The sequence header of a HEIC's primary picture, read from its configuration.
std::optional<HEVCSequenceHeader> headerOf(const std::vector<uint8_t>& heic) {
  const std::optional<bmff::HEIFMeta> meta = bmff::readHEIFMeta(heic);
  if (!meta) return std::nullopt;
  for (const std::span<const uint8_t> configuration : bmff::hevcConfigurationsOf(*meta, meta->primaryItem))
    if (auto header = readHEVCSequenceHeader(configuration)) return header;
  return std::nullopt;
}

// The coded size less the conformance window that pads it to whole blocks: what decoding gives
// (libheif crops a picture its encoder padded further, below 64 rows say, to the ispe size).
TEST(HEVCSequenceHeader, GivesTheSizeDecodingGives) {
  for (const auto& [width, height] : {std::pair{256, 192}, std::pair{250, 190}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    testing::HEICRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    const std::vector<uint8_t> heic = testing::makeHEIC(recipe);
    const std::optional<HEVCSequenceHeader> header = headerOf(heic);
    ASSERT_TRUE(header);
    const testing::DecodedHEIC decoded = testing::decodeHEICWithLibheif(heic, false);
    EXPECT_EQ(header->width, static_cast<uint32_t>(decoded.width));
    EXPECT_EQ(header->height, static_cast<uint32_t>(decoded.height));
    EXPECT_TRUE(header->decodable);
  }
}

TEST(HEVCSequenceHeader, ACodedSizeOfNoWholeNumberOfBlocksIsNotDecodable) {
  testing::HEICRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  const std::optional<HEVCSequenceHeader> header = headerOf(testing::withMisalignedCodedWidth(testing::makeHEIC(recipe)));
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->decodable);
}

TEST(HEVCSequenceHeader, UnreadableConfigurationsGiveNothing) {
  testing::HEICRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  const std::vector<uint8_t> heic = testing::makeHEIC(recipe);
  const std::optional<bmff::HEIFMeta> meta = bmff::readHEIFMeta(heic);
  ASSERT_TRUE(meta);
  const std::vector<std::span<const uint8_t>> configurations = bmff::hevcConfigurationsOf(*meta, meta->primaryItem);
  ASSERT_EQ(configurations.size(), 1u);
  const std::span<const uint8_t> whole = configurations.front();
  EXPECT_TRUE(readHEVCSequenceHeader(whole));
  // Every shorter configuration ends inside a field or a parameter set.
  for (size_t size = 0; size < whole.size(); ++size) {
    const std::optional<HEVCSequenceHeader> header = readHEVCSequenceHeader(whole.first(size));
    if (header) {
      EXPECT_EQ(header->width, 256u) << size;  // the parameter set came before the cut
    }
  }
  EXPECT_FALSE(readHEVCSequenceHeader(std::vector<uint8_t>(40, 0xFF)));
}

}  // namespace
}  // namespace orbisk
