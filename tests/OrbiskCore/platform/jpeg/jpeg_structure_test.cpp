/*
 * Checks how walkJPEG() steps through a JPEG and what endOfImage() and jpegExtent() derive from
 * its bytes. The walk has two readings: one follows a decoder through the scans to the end of the
 * image, the other lists header segments strictly and stops at the first scan. Hand-made files fix
 * exact offsets for both readings and for damaged data, while files from testing::makeJPEG() cover
 * progressive scans, embedded thumbnails and appended data. Damaged input is reported as an
 * outcome, truncated or malformed, and then has neither an end nor an extent.
 */
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

// SOI, a minimal baseline frame header and scan header, then `scan` and whatever follows.
std::vector<uint8_t> handMade(const std::vector<uint8_t>& scanAndAfter) {
  // The frame header covers 2..<15 (2 marker bytes plus length 11) and the scan header 15..<25, so
  // the given bytes start at offset 25. There are no quantisation or Huffman tables: the result is
  // meant for walking, not for decoding.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8,
                               0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0,  // SOF0 8x8, one component
                               0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};              // SOS
  jpeg.insert(jpeg.end(), scanAndAfter.begin(), scanAndAfter.end());
  return jpeg;
}

// SOI, `header`, a minimal baseline frame header and scan header, one byte of scan data, EOI.
std::vector<uint8_t> withHeader(const std::vector<uint8_t>& header) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  jpeg.insert(jpeg.end(), header.begin(), header.end());
  const std::vector<uint8_t> rest = handMade({0x12, 0xFF, 0xD9});
  // Skips the SOI that handMade() puts first, as this file already has its own.
  jpeg.insert(jpeg.end(), rest.begin() + 2, rest.end());
  return jpeg;
}

// A segment without its payload view, so that expected lists can be written as plain literals and
// compared by marker and range.
struct Listed {
  uint8_t marker;
  ByteRange range;
};

std::vector<Listed> listed(const JPEGStructure& structure) {
  std::vector<Listed> list;
  for (const JPEGSegment& segment : structure.headerSegments) list.push_back({segment.marker, segment.range});
  return list;
}

bool operator==(const Listed& a, const Listed& b) { return a.marker == b.marker && a.range == b.range; }

void PrintTo(const Listed& segment, std::ostream* out) {
  *out << "{0x" << std::hex << int{segment.marker} << std::dec << ", " << segment.range.begin << "..<"
       << segment.range.end << "}";
}

// The decoder's reading steps over what libjpeg steps over; the header reading, which the metadata
// transplant copies from, accounts for every byte and stops at the first scan.
TEST(JPEGStructure, TheTwoReadingsOfAHeader) {
  // 17 is SOI plus the 15 header bytes that most rows insert; 30 adds the 2 marker bytes and
  // length 11 of the frame header.
  const Listed frame17{0xC0, {17, 30}};  // the frame header after a 15-byte APP1 or stray run
  // In strayBytesBeforeAMarker the APP1 ends at 10 and seven loose bytes follow. The decoder's
  // reading skips to the marker at 17, while the header reading reports malformed but keeps the
  // APP1 it had found. In restartMarkerInTheHeader the decoder's reading takes FF D0 as a marker
  // without a length and steps over the rest, whereas the header reading uses the length 13 and
  // lists 2..<17. A scan cut short matters to the decoder's reading alone, because the header
  // reading has finished by then.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    JPEGWalkOutcome decoder;
    std::vector<Listed> decoderSegments;
    JPEGWalkOutcome header;
    std::vector<Listed> headerSegments;
  } cases[] = {
      {"plain", withHeader({0xFF, 0xE1, 0x00, 0x0D, 'E', 'x', 'i', 'f', 0, 0, 1, 2, 3, 4, 5}),
       JPEGWalkOutcome::complete, {{0xE1, {2, 17}}, frame17},
       JPEGWalkOutcome::complete, {{0xE1, {2, 17}}, frame17}},
      {"fillBytesBelongToTheSegment", withHeader({0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       JPEGWalkOutcome::complete, {{0xE1, {2, 17}}, frame17},
       JPEGWalkOutcome::complete, {{0xE1, {2, 17}}, frame17}},
      {"strayBytesBeforeAMarker", withHeader({0xFF, 0xE1, 0x00, 0x06, 1, 2, 3, 4, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}),
       JPEGWalkOutcome::complete, {{0xE1, {2, 10}}, frame17},
       JPEGWalkOutcome::malformed, {{0xE1, {2, 10}}}},
      {"restartMarkerInTheHeader", withHeader({0xFF, 0xD0, 0x00, 0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       JPEGWalkOutcome::complete, {frame17},
       JPEGWalkOutcome::complete, {{0xD0, {2, 17}}, frame17}},
      {"endOfImageRightAfterStart", {0xFF, 0xD8, 0xFF, 0xD9}, JPEGWalkOutcome::malformed, {},
       JPEGWalkOutcome::complete, {}},
      {"scanCutShort", handMade({0x12, 0x34}), JPEGWalkOutcome::truncated, {{0xC0, {2, 15}}},
       JPEGWalkOutcome::complete, {{0xC0, {2, 15}}}},
      {"threeBytes", {0xFF, 0xD8, 0xFF}, JPEGWalkOutcome::truncated, {}, JPEGWalkOutcome::malformed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JPEGStructure decoder = walkJPEG(c.bytes);
    EXPECT_EQ(decoder.outcome, c.decoder);
    EXPECT_EQ(listed(decoder), c.decoderSegments);
    const JPEGStructure header = walkJPEG(c.bytes, JPEGReading::headerSegments);
    EXPECT_EQ(header.outcome, c.header);
    EXPECT_EQ(listed(header), c.headerSegments);
    // Zero even where a scan follows, because this reading stops before it counts one.
    EXPECT_EQ(header.scans, 0u);
  }
}

TEST(JPEGStructure, PayloadIsWhatFollowsTheLengthField) {
  testing::JPEGRecipe recipe;
  const std::vector<uint8_t> comment = {'a', ' ', 'n', 'o', 't', 'e'};
  recipe.markers = {{0xFE, comment}};
  std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  // Offset 20 is SOI plus the 18-byte JFIF APP0, which makes the comment the second segment, index
  // 1.
  jpeg.insert(jpeg.begin() + 20, {0xFF, 0xFF});  // fill bytes before the comment, after SOI and JFIF
  for (JPEGReading reading : {JPEGReading::decoder, JPEGReading::headerSegments}) {
    const JPEGStructure structure = walkJPEG(jpeg, reading);
    ASSERT_EQ(structure.outcome, JPEGWalkOutcome::complete);
    ASSERT_GE(structure.headerSegments.size(), 2u);
    const JPEGSegment& segment = structure.headerSegments[1];
    EXPECT_EQ(segment.marker, 0xFE);
    // 2 fill bytes, 4 for marker and length, and 6 letters: 20..<32.
    EXPECT_EQ(segment.range, (ByteRange{20, 20 + 2 + 4 + static_cast<int64_t>(comment.size())}));
    EXPECT_EQ(std::vector<uint8_t>(segment.payload.begin(), segment.payload.end()), comment);
    // Comparing addresses shows that the payload is a view into the caller's buffer, not a copy,
    // so that buffer must outlive the structure and stay unchanged while payloads are in use.
    EXPECT_EQ(segment.payload.data(), jpeg.data() + segment.range.end - comment.size());
  }
}

TEST(JPEGStructure, ScanDataStepsOverStuffedBytesRestartsAndFillBytes) {
  // FF 00 is a data byte, FF D0...D7 restart markers, FF FF fill before the marker.
  const std::vector<uint8_t> jpeg = handMade({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD7, 0x78, 0xFF, 0xFF, 0xD9});
  const JPEGStructure structure = walkJPEG(jpeg);
  EXPECT_EQ(structure.outcome, JPEGWalkOutcome::complete);
  EXPECT_EQ(structure.scans, 1u);
  // The end is the offset just past EOI. Here it is 25 header bytes plus 13, so 38, which would
  // come out smaller if a stuffed byte or restart marker were taken for the end.
  EXPECT_EQ(endOfImage(jpeg), jpeg.size());
}

TEST(JPEGStructure, EndOfImageIsThatOfThePrimaryImage) {
  for (bool progressive : {false, true}) {
    testing::JPEGRecipe recipe;
    recipe.progressive = progressive;
    const std::vector<uint8_t> primary = testing::makeJPEG(recipe);
    EXPECT_EQ(endOfImage(primary), primary.size());
    // An appended second image (as in multi-picture files) and trailing bytes are not part of it.
    std::vector<uint8_t> joined = primary;
    const std::vector<uint8_t> second = testing::makeJPEG({});
    joined.insert(joined.end(), second.begin(), second.end());
    // These bytes contain one more FF D9, so a search for the last EOI in the data would give the
    // wrong end; the walk has to stop at the first image's own EOI.
    joined.insert(joined.end(), {0x00, 0xFF, 0xD9});
    EXPECT_EQ(endOfImage(joined), primary.size());
    // Confirms that the progressive file really has several scans, so that the end found above
    // lies behind more than the first one.
    if (progressive) {
      EXPECT_GT(walkJPEG(primary).scans, 1u);
    }
  }
}

// The thumbnail is a complete JPEG with its own SOS and EOI inside the APP1 payload. The walk must
// step over the payload by its length, as looking for markers inside it would end the image at the
// thumbnail's EOI.
TEST(JPEGStructure, EmbeddedThumbnailInsideAnAPPSegmentDoesNotEndTheImage) {
  testing::JPEGRecipe small;
  // Kept small so that the thumbnail fits into one segment, whose payload can hold at most 65,533
  // bytes.
  small.width = 8;
  small.height = 8;
  const std::vector<uint8_t> thumbnail = testing::makeJPEG(small);
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
  testing::JPEGRecipe recipe;
  recipe.markers = {{0xE1, app1}};
  const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  EXPECT_EQ(endOfImage(jpeg), jpeg.size());
  const JPEGStructure structure = walkJPEG(jpeg);
  bool sawApp1 = false;
  for (const JPEGSegment& segment : structure.headerSegments) sawApp1 = sawApp1 || segment.marker == 0xE1;
  EXPECT_TRUE(sawApp1);
}

TEST(JPEGStructure, SegmentsBetweenScansAreNoticedButNotListedWithTheHeader) {
  testing::JPEGRecipe recipe;
  recipe.progressive = true;
  recipe.markers = {{0xFE, {'h', 'e', 'a', 'd'}}};
  std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  const JPEGStructure plain = walkJPEG(jpeg);
  EXPECT_FALSE(plain.metadataBetweenScans);

  // Before the second scan: an application segment, then (in another file) a comment.
  size_t secondScan = 0;
  // Looks for the second FF DA. The count goes up only on a match, because && evaluates ++seen
  // last. A data byte FF inside a scan is followed by 00, so scan data cannot imitate the marker.
  for (size_t i = 2, seen = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && ++seen == 2) {
      secondScan = i;
      break;
    }
  }
  // The search starts at 2, so 0 can only mean that no second scan was found.
  ASSERT_NE(secondScan, 0u);
  for (uint8_t marker : {uint8_t{0xE2}, uint8_t{0xFE}}) {
    // A fresh copy for each marker, so that the APP2 and the comment are tested separately.
    std::vector<uint8_t> withSegment = jpeg;
    const std::vector<uint8_t> segment = {0xFF, marker, 0x00, 0x04, 'x', 'y'};
    withSegment.insert(withSegment.begin() + static_cast<std::ptrdiff_t>(secondScan), segment.begin(), segment.end());
    const JPEGStructure structure = walkJPEG(withSegment);
    EXPECT_EQ(structure.outcome, JPEGWalkOutcome::complete);
    EXPECT_TRUE(structure.metadataBetweenScans) << int{marker};
    // The inserted segment sets the flag but must not join the header list, which ends at the
    // first scan.
    EXPECT_EQ(structure.headerSegments.size(), plain.headerSegments.size());
  }
}

// Truncated is expected where the data stops before the image does, malformed where the bytes
// present already break the structure: no SOI, a length of 1 that cannot cover its own two bytes,
// a scan before any frame, an end before any scan, or a second SOI. In segmentLongerThanData the
// length 0x1000 claims 4,096 bytes and only two payload bytes exist.
TEST(JPEGStructure, TruncatedAndMalformedDataHaveNoEnd) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    JPEGWalkOutcome outcome;
  } cases[] = {
      {"empty", {}, JPEGWalkOutcome::malformed},
      {"notJPEG", {0x89, 'P', 'N', 'G'}, JPEGWalkOutcome::malformed},
      {"onlySOI", {0xFF, 0xD8}, JPEGWalkOutcome::truncated},
      {"scanRunsOut", handMade({0x12, 0x34}), JPEGWalkOutcome::truncated},
      {"stuffingAtTheEnd", handMade({0x12, 0xFF}), JPEGWalkOutcome::truncated},
      {"restartAtTheEnd", handMade({0x12, 0xFF, 0xD0}), JPEGWalkOutcome::truncated},
      {"segmentLongerThanData", {0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 1, 2}, JPEGWalkOutcome::truncated},
      {"lengthBelowTwo", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9}, JPEGWalkOutcome::malformed},
      {"scanBeforeFrame", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9}, JPEGWalkOutcome::malformed},
      {"endWithoutScan", {0xFF, 0xD8, 0xFF, 0xD9}, JPEGWalkOutcome::malformed},
      {"secondSOI", {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9}, JPEGWalkOutcome::malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walkJPEG(c.bytes).outcome, c.outcome) << c.name;
    EXPECT_FALSE(endOfImage(c.bytes)) << c.name;
    EXPECT_FALSE(jpegExtent(c.bytes)) << c.name;
  }
}

// The rows fix the rule from both sides. A tail made of 00 and FF is padding at any length tried,
// up to 44,758 bytes. Other bytes count as data once the tail has 32 of them: 31 bytes of 0x42 do
// not, 32 do. The mixed padding row is 34 bytes long, so it passes for its content and not for
// being short.
TEST(JPEGStructure, PaddingAfterTheImageIsNoDataButAnythingMoreIs) {
  const std::vector<uint8_t> primary = testing::makeJPEG({});
  const std::vector<uint8_t> appendedImage = testing::makeJPEG({});
  const std::string text = "This block is forty bytes of plain text.";
  // Keeps the sample text above the 32-byte limit if someone edits it.
  ASSERT_EQ(text.size(), 40u);
  const struct {
    const char* name;
    std::vector<uint8_t> tail;
    bool appendedData;
  } cases[] = {
      {"nothing", {}, false},
      {"zeroPadding", std::vector<uint8_t>(44758, 0x00), false},
      {"fillBytes", std::vector<uint8_t>(5000, 0xFF), false},
      {"zerosAndFillBytes", {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
                             0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                             0x00, 0x00, 0xFF, 0x00},
       false},
      {"sixStrayBytes", {0x4B, 0x9E, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"thirtyOneStrayBytes", std::vector<uint8_t>(31, 0x42), false},
      {"thirtyTwoBytes", std::vector<uint8_t>(32, 0x42), true},
      {"fortyBytesOfText", std::vector<uint8_t>(text.begin(), text.end()), true},
      {"appendedJPEG", appendedImage, true},
      {"zerosThenData", [] {
         // 4,096 zeros and a single 0x01: one byte that is not padding is enough in a tail this
         // long, even at the very end, so checking just the start of the tail would miss it.
         std::vector<uint8_t> tail(4096, 0x00);
         tail.push_back(0x01);
         return tail;
       }(),
       true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> jpeg = primary;
    jpeg.insert(jpeg.end(), c.tail.begin(), c.tail.end());
    const std::optional<JPEGExtent> extent = jpegExtent(jpeg);
    // Fatal, because the extent is dereferenced below. Whatever follows the image, imageEnd has to
    // stay at the end of the primary file.
    ASSERT_TRUE(extent) << c.name;
    EXPECT_EQ(extent->imageEnd, primary.size()) << c.name;
    EXPECT_EQ(extent->appendedData, c.appendedData) << c.name;
  }
}

}  // namespace
}  // namespace orbisk
