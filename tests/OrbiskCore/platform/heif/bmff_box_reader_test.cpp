/*
 * Feeds hand-built bytes to the BMFF box reader and checks what it makes of sizes, brands, item
 * properties and references. Small builders assemble boxes from the inside out, and handMadeMeta
 * joins them into a file with two or three items whose properties the caller chooses. Damaged
 * input is tried as well: it has to give a status, an empty result or an ignored property. The
 * HEVC test skips the bytes and fills HEIFMeta directly.
 */
#include "OrbiskCore/platform/heif/bmff_box_reader.h"

#include <gtest/gtest.h>

#include "support/heic_fixtures.h"

namespace orbisk::bmff {
namespace {

using orbisk::testing::appendBE;
using orbisk::testing::makeBox;
using orbisk::testing::makeFullBox;

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(BMFFBoxReader, BoxSizesZeroAndOneAndTheirLimits) {
  // size 1: a 64-bit largesize follows; size 0: to the end.
  std::vector<uint8_t> large = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  // The large size counts the header too: 4 bytes of size, 4 of type, 8 of large size and 4 of
  // payload make 20.
  appendBE(large, 20, 8);
  large.insert(large.end(), {1, 2, 3, 4});
  const std::vector<uint8_t> toEnd = {0, 0, 0, 0, 'm', 'd', 'a', 't', 9, 9, 9};
  // The box of size 0 must come last, as it takes in everything up to the end of the data.
  const std::vector<uint8_t> data = concat({makeBox("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0}), large, toEnd});
  const BoxList list = readBoxes(data);
  ASSERT_EQ(list.status, BoxListStatus::ok);
  ASSERT_EQ(list.boxes.size(), 3u);
  EXPECT_EQ(list.boxes[1].type, fourCC("free"));
  EXPECT_EQ(list.boxes[1].payload.size(), 4u);
  EXPECT_EQ(list.boxes[2].payload.size(), 3u);

  std::vector<uint8_t> pastEnd = makeBox("free", {1, 2, 3});
  // Byte 3 is the low byte of the big-endian size. The box has 11 bytes, so claiming 200 runs past
  // the data, which counts as truncated.
  pastEnd[3] = 200;
  EXPECT_EQ(readBoxes(pastEnd).status, BoxListStatus::truncated);
  std::vector<uint8_t> belowHeader = makeBox("free", {1, 2, 3});
  // A size of 7 cannot even cover the 8-byte header. More data would not help, so this is
  // malformed and not truncated.
  belowHeader[3] = 7;
  EXPECT_EQ(readBoxes(belowHeader).status, BoxListStatus::malformed);
  // The largest 64-bit size: adding it to an offset would wrap around, so it has to be compared
  // with the bytes that remain.
  std::vector<uint8_t> hugeLarge = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(readBoxes(hugeLarge).status, BoxListStatus::truncated);
  EXPECT_EQ(readBoxes(std::vector<uint8_t>{0, 0, 0}).status, BoxListStatus::truncated);
}

TEST(BMFFBoxReader, ByteReaderFailsSoftlyAndStaysFailed) {
  const std::vector<uint8_t> data = {1, 2, 3};
  ByteReader reader(data);
  EXPECT_EQ(reader.u16(), 0x0102);
  // One byte is left and four are needed, so the read gives 0 and the reader fails. After that,
  // even the byte that was left is no longer handed out.
  EXPECT_EQ(reader.u32(), 0u);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.u8(), 0);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(BMFFBoxReader, FileTypeBrands) {
  // The payload is the major brand, four bytes of minor version and then the compatible brands.
  // heic is found among the latter although the major brand is mif1.
  const std::vector<uint8_t> ftyp = makeBox("ftyp", {'m', 'i', 'f', '1', 0, 0, 0, 0, 'h', 'e', 'i', 'c', 'm', 'i', 'a', 'f'});
  const std::optional<FileType> type = readFileType(ftyp);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->majorBrand, fourCC("mif1"));
  EXPECT_TRUE(type->hasBrand(fourCC("heic")));
  EXPECT_FALSE(type->hasBrand(fourCC("avif")));
  EXPECT_FALSE(readFileType(makeBox("free", {})));
  // Three bytes are too few for a major brand, so there is no result, just as for a box of another
  // type.
  EXPECT_FALSE(readFileType(makeBox("ftyp", {'m', 'i', 'f'})));
}

// A meta box made by hand: items 1 (hvc1, primary), 2 (hvc1, gain map via auxl), 3 (tmap).
std::vector<uint8_t> handMadeMeta(const std::vector<std::vector<uint8_t>>& properties, const std::vector<uint8_t>& ipma,
                                  bool withTmap) {
  std::vector<uint8_t> pitm;
  appendBE(pitm, 1, 2);
  // Version 2 of this box holds a 16-bit item id, a 16-bit protection index, the four-character
  // type and a name, which is empty here and so just a NUL.
  const auto infe = [](uint16_t id, const char* type) {
    std::vector<uint8_t> payload;
    appendBE(payload, id, 2);
    appendBE(payload, 0, 2);
    payload.insert(payload.end(), type, type + 4);
    payload.push_back(0);
    return makeFullBox("infe", 2, 0, payload);
  };
  std::vector<uint8_t> iinfPayload;
  // The count has to agree with the number of infe boxes appended next.
  appendBE(iinfPayload, withTmap ? 3 : 2, 2);
  iinfPayload = concat({iinfPayload, infe(1, "hvc1"), infe(2, "hvc1")});
  if (withTmap) iinfPayload = concat({iinfPayload, infe(3, "tmap")});
  // Each reference is written as the item it comes from, a count and the targets, 16 bits each:
  // here from item 2, one target, item 1. The dimg box below goes from item 3 to items 1 and 2.
  std::vector<uint8_t> auxl = {0, 2, 0, 1, 0, 1};
  std::vector<uint8_t> irefPayload = makeBox("auxl", auxl);
  if (withTmap) irefPayload = concat({irefPayload, makeBox("dimg", {0, 3, 0, 2, 0, 1, 0, 2})});
  std::vector<uint8_t> ipco;
  // The order counts: ipma refers to properties by their position here, starting at 1.
  for (const auto& property : properties) ipco = concat({ipco, property});
  const std::vector<uint8_t> iprp = makeBox("iprp", concat({makeBox("ipco", ipco), makeFullBox("ipma", 0, 0, ipma)}));
  const std::vector<uint8_t> meta = makeFullBox(
      "meta", 0, 0,
      concat({makeFullBox("hdlr", 0, 0, {0, 0, 0, 0, 'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              makeFullBox("pitm", 0, 0, pitm), makeFullBox("iinf", 0, 0, iinfPayload), makeFullBox("iref", 0, 0, irefPayload),
              iprp}));
  return concat({makeBox("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0}), meta});
}

std::vector<uint8_t> auxC(const std::string& urn) {
  std::vector<uint8_t> payload(urn.begin(), urn.end());
  payload.push_back(0);
  return makeFullBox("auxC", 0, 0, payload);
}

TEST(BMFFBoxReader, ReadsTransformsAuxiliaryTypesAndToneMapItems) {
  // Item 1: irot 1 then imir 0; item 2: auxC gain map.
  const std::vector<uint8_t> ipma = {0, 0, 0, 2, 0, 1, 2, 0x81, 0x82, 0, 2, 1, 0x83};
  // Two entries: item 1 has two associations, 0x81 and 0x82, and item 2 has one, 0x83. The top bit
  // marks a property as essential and the low seven bits are its index, so these are properties 1,
  // 2 and 3.
  const std::vector<uint8_t> file = handMadeMeta(
      {makeBox("irot", {1}), makeBox("imir", {0}), auxC("urn:com:apple:photo:2020:aux:hdrgainmap")}, ipma, true);
  const std::optional<HEIFMeta> meta = readHEIFMeta(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->primaryItem, 1u);
  ASSERT_EQ(meta->items.size(), 3u);
  // In an image of width W, the turn takes a pixel at (x, y) to (y, W-1-x), and the mirroring then
  // takes it to (y, x). That is a transpose, orientation 5; applied in the other order the two
  // would give 7.
  EXPECT_EQ(orientationOf(*meta, 1), 5);  // quarter turn anticlockwise, then top and bottom exchanged
  EXPECT_EQ(orientationOf(*meta, 2), 1);
  // Asked about item 1, but the text sits on item 2: the auxl reference from 2 to 1 connects them.
  EXPECT_EQ(auxiliaryTypesOf(*meta, 1), std::vector<std::string>{"urn:com:apple:photo:2020:aux:hdrgainmap"});
  EXPECT_TRUE(hasToneMapItem(*meta));
  EXPECT_FALSE(hasToneMapItem(*readHEIFMeta(handMadeMeta({makeBox("irot", {1})}, {0, 0, 0, 1, 0, 1, 1, 0x81}, false))));
}

TEST(BMFFBoxReader, HEVCCodingIsFollowedThroughDerivedImages) {
  // Builds only items and dimg references, leaving out the rest of the metadata.
  const auto meta = [](std::vector<std::pair<uint32_t, const char*>> items,
                       std::vector<std::pair<uint32_t, std::vector<uint32_t>>> inputs) {
    HEIFMeta result;
    for (const auto& [id, type] : items) {
      const uint32_t code = static_cast<uint32_t>(type[0]) << 24 | static_cast<uint32_t>(type[1]) << 16 |
                            static_cast<uint32_t>(type[2]) << 8 | static_cast<uint32_t>(type[3]);
      ItemInfo item;
      item.id = id;
      item.type = code;
      result.items.push_back(item);
    }
    for (auto& [from, to] : inputs) result.references.push_back({fourCC("dimg"), from, to});
    return result;
  };
  // A derived image counts as HEVC only if it has inputs and each of them exists and leads to
  // hvc1. An input may repeat, as tile 2 does in the first grid. Following inputs also has to end:
  // two steps down are accepted, while the cycle and the chain of five steps are refused.
  const struct {
    const char* name;
    HEIFMeta meta;
    bool coded;
  } cases[] = {
      {"hvc1", meta({{1, "hvc1"}}, {}), true},
      {"gridOfHvc1Tiles", meta({{1, "grid"}, {2, "hvc1"}, {3, "hvc1"}}, {{1, {2, 3, 2}}}), true},
      {"toneMapOverAGrid", meta({{1, "tmap"}, {2, "grid"}, {3, "hvc1"}, {4, "hvc1"}}, {{1, {2, 4}}, {2, {3}}}), true},
      {"av01", meta({{1, "av01"}}, {}), false},
      {"jpeg", meta({{1, "jpeg"}}, {}), false},
      {"gridWithAnAV1Tile", meta({{1, "grid"}, {2, "hvc1"}, {3, "av01"}}, {{1, {2, 3}}}), false},
      {"gridWithoutTiles", meta({{1, "grid"}}, {}), false},
      {"tileThatIsNoItem", meta({{1, "grid"}, {2, "hvc1"}}, {{1, {2, 9}}}), false},
      {"missingPrimary", meta({{2, "hvc1"}}, {}), false},
      {"cycle", meta({{1, "grid"}, {2, "iden"}}, {{1, {2}}, {2, {1}}}), false},
      {"tooDeep", meta({{1, "iden"}, {2, "iden"}, {3, "iden"}, {4, "iden"}, {5, "iden"}, {6, "hvc1"}},
                       {{1, {2}}, {2, {3}}, {3, {4}}, {4, {5}}, {5, {6}}}),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHEVCCoded(c.meta, 1), c.coded) << c.name;
}

TEST(BMFFBoxReader, HostileMetaIsRefusedOrIgnoredNeverRead) {
  // An association index past the container is ignored; a count past the data refuses the meta.
  const std::optional<HEIFMeta> farIndex = readHEIFMeta(handMadeMeta({makeBox("irot", {1})}, {0, 0, 0, 1, 0, 1, 1, 0x85}, false));
  ASSERT_TRUE(farIndex);
  EXPECT_EQ(orientationOf(*farIndex, 1), 1);
  // Item 1 claims nine associations but a single byte follows. The next case claims 65,535 entries
  // and supplies none.
  EXPECT_FALSE(readHEIFMeta(handMadeMeta({makeBox("irot", {1})}, {0, 0, 0, 1, 0, 1, 9, 0x81}, false)));
  EXPECT_FALSE(readHEIFMeta(handMadeMeta({makeBox("irot", {1})}, {0, 0, 0xFF, 0xFF}, false)));
  // An empty irot is skipped rather than read past its end.
  const std::optional<HEIFMeta> empty = readHEIFMeta(handMadeMeta({makeBox("irot", {})}, {0, 0, 0, 1, 0, 1, 1, 0x81}, false));
  ASSERT_TRUE(empty);
  // With the irot skipped, the item keeps the upright orientation 1.
  EXPECT_EQ(orientationOf(*empty, 1), 1);
}

}  // namespace
}  // namespace orbisk::bmff
