/*
 * Runs compactEXIF on whole EXIF blocks and reads the result back with readEXIF, so a rewrite is
 * judged by what a reader finds in it rather than by its bytes. The parameterised tests take
 * synthetic phone blocks through this round trip, with and without the thumbnail. The damage tests
 * build small little-endian blocks by hand, so that one entry, pointer or header field at a time
 * can be wrong. The last test turns to the size limit, which the others set too high to matter.
 */
#include "OrbiskCore/platform/jpeg/exif_compaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exif_fixtures.h"

namespace orbisk {
namespace {

using testing::EXIFContents;
using testing::EXIFEntryValue;
using testing::PhoneEXIFRecipe;
using testing::makePhoneEXIF;
using testing::readEXIF;

// One gibibyte, far above any block built here, so a refusal in the tests that pass it cannot come
// from the size limit.
constexpr size_t kUnlimited = size_t{1} << 30;

struct CompactionCase {
  const char* name;
  PhoneEXIFRecipe recipe;
};

PhoneEXIFRecipe recipe(bool bigEndian, bool gps, size_t thumbnail, size_t slack, size_t makerNote = 1200) {
  PhoneEXIFRecipe r;
  r.bigEndian = bigEndian;
  r.gps = gps;
  r.thumbnailBytes = thumbnail;
  r.slackBytes = slack;
  r.makerNoteBytes = makerNote;
  return r;
}

// Slack and thumbnails of 90000 bytes and more exceed the 65533 bytes a JPEG segment can hold, so
// the input is larger than a segment before compaction. The odd 777-byte maker note makes word
// alignment matter.
const CompactionCase kCases[] = {
    {"littleEndianPlain", recipe(false, true, 0, 0)},
    {"bigEndianPlain", recipe(true, true, 0, 0)},
    {"slackPastOneSegment", recipe(false, true, 0, 200000)},
    {"bigEndianSlackAndThumbnail", recipe(true, true, 9000, 150000)},
    {"thumbnailPastOneSegment", recipe(false, true, 90000, 0)},
    {"noGPSOddMakerNote", recipe(false, false, 5000, 301, 777)},
};

class EXIFCompaction : public ::testing::TestWithParam<CompactionCase> {};

TEST_P(EXIFCompaction, KeepsEveryReferencedValueAndDropsOnlySlack) {
  const std::vector<uint8_t> original = makePhoneEXIF(GetParam().recipe);
  const std::optional<EXIFContents> before = readEXIF(original);
  ASSERT_TRUE(before);

  // The flag keeps the thumbnail here; the next test passes false. With the high limit, each
  // recipe has to give a block.
  const std::optional<std::vector<uint8_t>> compact = compactEXIF(original, true, kUnlimited);
  ASSERT_TRUE(compact);
  const std::optional<EXIFContents> after = readEXIF(*compact);
  ASSERT_TRUE(after) << "the rewrite must be a well-formed block";
  EXPECT_EQ(after->entries, before->entries);
  EXPECT_EQ(after->thumbnail, before->thumbnail);
  // Nothing but word alignment is added: one byte per value at most.
  EXPECT_LE(compact->size(), original.size() - GetParam().recipe.slackBytes + before->entries.size());
  // A compact block has nothing left to drop.
  EXPECT_EQ(compactEXIF(*compact, true, kUnlimited), compact);
}

TEST_P(EXIFCompaction, WithoutTheThumbnailDropsOnlyIFD1) {
  const std::vector<uint8_t> original = makePhoneEXIF(GetParam().recipe);
  const std::optional<std::vector<uint8_t>> compact = compactEXIF(original, false, kUnlimited);
  ASSERT_TRUE(compact);
  const std::optional<EXIFContents> after = readEXIF(*compact);
  ASSERT_TRUE(after);
  std::vector<EXIFEntryValue> expected = readEXIF(original)->entries;
  // Erasing keeps the order of what remains, so the comparison below also requires the surviving
  // entries to come back in their original order.
  std::erase_if(expected, [](const EXIFEntryValue& entry) { return entry.directory == "1"; });
  EXPECT_EQ(after->entries, expected);
  EXPECT_TRUE(after->thumbnail.empty());
  // The bound holds for every recipe, even those with 200000 bytes of slack or a 90000-byte
  // thumbnail, so neither can have been carried along. It leaves room for the maker note of up to
  // 1200 bytes, which stays.
  EXPECT_LT(compact->size(), 4000u);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Blocks, EXIFCompaction, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- damaged blocks: what cannot be carried faithfully is left out, never written wrong ----

// A little-endian block whose IFD0 holds `entries` (tag, type, count, value field), followed by
// `data` at offset 8 + 2 + 12 n + 4.
std::vector<uint8_t> block(const std::vector<std::vector<uint32_t>>& entries, const std::vector<uint8_t>& data = {},
                           uint32_t next = 0) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Writes the low byte first whatever the host's byte order: put(0x010F, 2) appends 0F 01.
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
    put(entry[3], 4);
  }
  // The offset of the next directory follows the last entry. Zero ends the chain; another value
  // makes the reader look for IFD1 there.
  put(next, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Where block() puts its data: 38 for two entries (8 + 2 + 24 + 4). The count must match the
// number of entries passed to block(), or the offsets point at the wrong bytes.
uint32_t dataAt(size_t entries) { return static_cast<uint32_t>(8 + 2 + 12 * entries + 4); }

std::vector<uint16_t> tagsOf(const std::vector<uint8_t>& tiff) {
  std::vector<uint16_t> tags;
  const std::optional<EXIFContents> contents = readEXIF(tiff);
  // A marker no expected list contains, so an unreadable result cannot be mistaken for a block
  // that has no entries.
  if (!contents) return {0xFFFF};
  for (const EXIFEntryValue& entry : contents->entries) tags.push_back(entry.tag);
  return tags;
}

TEST(EXIFCompactionDamage, BrokenEntriesAreLeftOutAndTheRestKept) {
  // Six bytes with the terminator, too many for an entry's four-byte value field, so the Make
  // entry has to refer to them by offset.
  const std::vector<uint8_t> make = {'M', 'a', 'k', 'e', 'r', 0};
  // Each block starts with a sound Make entry, which has to survive what follows it. In the first
  // case the second entry claims 60 bytes at offset 38 of a 44-byte block. Pointers to offset 8
  // lead back to IFD0 and would loop if followed.
  const struct {
    const char* name;
    std::vector<uint8_t> tiff;
    std::vector<uint16_t> tags;
  } cases[] = {
      {"valueOutsideTheData", block({{0x010F, 2, 6, dataAt(2)}, {0x0110, 2, 60, dataAt(2)}}, make), {0x010F}},
      {"unknownType", block({{0x010F, 2, 6, dataAt(2)}, {0x0111 + 1, 99, 1, 0}}, make), {0x010F}},
      {"pointerToNowhere", block({{0x010F, 2, 6, dataAt(2)}, {0x8769, 4, 1, 5000}}, make), {0x010F}},
      {"pointerOfTheWrongType", block({{0x010F, 2, 6, dataAt(2)}, {0x8769, 2, 1, 8}}, make), {0x010F}},
      {"pointerBackToIFD0", block({{0x010F, 2, 6, dataAt(2)}, {0x8769, 4, 1, 8}}, make), {0x010F}},
      {"stripOffsets", block({{0x010F, 2, 6, dataAt(3)}, {0x0111, 4, 1, 8}, {0x0117, 4, 1, 4}}, make), {0x010F}},
      {"ifd1PointsBackToIFD0", block({{0x010F, 2, 6, dataAt(1)}}, make, 8), {0x010F}},
      {"thumbnailOutsideTheData",
       block({{0x010F, 2, 6, dataAt(1)}}, [&] {
         // IFD1 right after the make: offset entry pointing far away.
         std::vector<uint8_t> data = make;
         // Three entries: 0x0103 with the value 6, then the thumbnail's offset 4096 and length
         // 256. The whole block has 74 bytes, so the last two entries must go while 0x0103 stays.
         const std::vector<uint8_t> ifd1 = {3, 0, 0x03, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
                                            0x01, 0x02, 4, 0, 1, 0, 0, 0, 0x00, 0x10, 0, 0,
                                            0x02, 0x02, 4, 0, 1, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
         data.insert(data.end(), ifd1.begin(), ifd1.end());
         return data;
       }(), dataAt(1) + 6),
       {0x010F, 0x0103}},
  };
  for (const auto& c : cases) {
    const std::optional<std::vector<uint8_t>> compact = compactEXIF(c.tiff, true, kUnlimited);
    ASSERT_TRUE(compact) << c.name;
    EXPECT_EQ(tagsOf(*compact), c.tags) << c.name;
    // The tag alone would not show a stale offset. Dropping entries can move the Make text, and
    // this checks that its entry still leads to it.
    EXPECT_EQ(testing::exifText(*readEXIF(*compact), "0", 0x010F), "Maker") << c.name;
  }
}

// The result must be no value at all, not an empty block. The cases with a wrong byte order or
// magic number carry a complete empty IFD0, so only the header can cause the refusal. In the last
// case nine entries would need 108 bytes where three remain.
TEST(EXIFCompactionDamage, UnreadableBlocksGiveNothing) {
  const struct {
    const char* name;
    std::vector<uint8_t> tiff;
  } cases[] = {
      {"empty", {}},
      {"shortHeader", {'I', 'I', 42, 0}},
      {"noByteOrder", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"not42", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ifd0OutsideTheData", {'I', 'I', 42, 0, 200, 0, 0, 0}},
      {"countPastTheEnd", {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_FALSE(compactEXIF(c.tiff, true, kUnlimited)) << c.name;
}

TEST(EXIFCompactionDamage, ABlockThatCannotFitStopsWritingAtTheLimit) {
  // Thousands of entries sharing one 60 KB value would write gigabytes if each got its copy.
  const std::vector<uint8_t> shared(60000, 7);
  std::vector<std::vector<uint32_t>> entries;
  // Every entry points at the same offset, 36014, just past the directory. One copy each would
  // come to 3000 × 60000 = 180 million bytes from an input of 96014.
  for (uint32_t i = 0; i < 3000; ++i) entries.push_back({0x9000 + i, 7, 60000, dataAt(3000)});
  const std::vector<uint8_t> tiff = block(entries, shared);
  EXPECT_FALSE(compactEXIF(tiff, true, 65527));
  const std::vector<uint8_t> plain = makePhoneEXIF({});
  EXPECT_FALSE(compactEXIF(plain, true, 100));
  // The limit is inclusive: a block of exactly that size is accepted. It comes back unchanged
  // because this one has no slack to drop.
  const std::optional<std::vector<uint8_t>> fits = compactEXIF(plain, true, plain.size());
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, plain);
}

}  // namespace
}  // namespace orbisk
