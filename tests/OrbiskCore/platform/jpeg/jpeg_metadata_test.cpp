/*
 * Checks three JPEGMetadata functions, segments(), hasAuxiliaryImages() and transplant(), on byte
 * arrays whose offsets can be counted by hand and on files made from JPEGRecipe values. The
 * parameterised suites read their rows from case tables, and the same few helpers build payloads,
 * markers and fill bytes for them. For made files, testing::headerMarkers() gives the independent
 * listing that results are compared with. A transplant row describes the expected header as runs
 * of segments from the two inputs; the test joins those runs, then compares segments, scan bytes
 * and decoded pixels. Broken input goes through expectInvalidJPEG(), and the last test works on
 * real files with an external jpegtran process.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

// Handed to posix_spawn in run() so that the child inherits this process's environment. POSIX
// leaves the declaration of this variable to the program.
extern char** environ;

namespace orbisk {
// GoogleTest finds PrintTo by argument-dependent lookup, which ignores the implicit
// using-directive of an unnamed namespace, so this overload has to sit directly in orbisk, beside
// JPEGSegment. The marker is widened to int because a uint8_t would print as a character, and
// std::dec puts the stream back before the offsets. A failure then reads like {0xe1, 2..<10}, with
// the end exclusive.
void PrintTo(const JPEGSegment& segment, std::ostream* out) {
  *out << "{0x" << std::hex << int{segment.marker} << std::dec << ", " << segment.range.begin << "..<"
       << segment.range.end << "}";
}
}  // namespace orbisk

namespace orbisk {
namespace {

using Bytes = std::vector<uint8_t>;
using JPEGMetadata::Segment;
using testing::JPEGMarker;
using testing::JPEGRecipe;

// The terminator is opt-in because some identifiers include their zero byte, such as
// "ICC_PROFILE", while comment texts and the deliberately unterminated "MPF1" must go without it.
Bytes text(const std::string& value, bool zeroTerminated = false) {
  Bytes bytes(value.begin(), value.end());
  if (zeroTerminated) bytes.push_back(0);
  return bytes;
}

// The left operand is taken by value and extended, so a chain of + works on temporaries and leaves
// named constants such as kICCProfile unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The payload of an MPF APP2 segment: identifier, then a little-endian TIFF header.
const Bytes kMultiPicture = Bytes{'M', 'P', 'F', 0} + Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
// The payload of an ICC profile APP2 segment (chunk 1 of 1); its content is never read here.
const Bytes kICCProfile = text("ICC_PROFILE", true) + Bytes{1, 1} + Bytes(40, 0x5A);

// Passes when the call throws a PhotoProcessingError equal to invalidJPEG(). A different
// PhotoProcessingError fails the comparison, a normal return reaches ADD_FAILURE, and an exception
// of another type leaves this function and is reported by GoogleTest itself. The call's return
// value is ignored.
void expectInvalidJPEG(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected invalidJPEG, nothing was raised";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
  }
}

// Where the first SOS of a library-made JPEG begins (its header has no fill bytes).
size_t scanStart(const Bytes& jpeg) {
  // Starts just past the two SOI bytes. A segment takes two marker bytes, two length bytes and its
  // payload, so a 14-byte JFIF payload moves the position from 2 to 20. A file with fill bytes in
  // its header would give too small a result, so callers measure before they insert any.
  size_t position = 2;
  for (const JPEGMarker& marker : testing::headerMarkers(jpeg)) position += 4 + marker.data.size();
  return position;
}

// Lets a table row build its recipe inside one expression: the edit changes a few fields and the
// others keep their JPEGRecipe defaults.
template <typename Edit>
JPEGRecipe recipe(Edit edit) {
  JPEGRecipe made;
  edit(made);
  return made;
}

// The offset must be where a marker's own 0xFF stands, so that the inserted bytes read as fill in
// front of that marker; elsewhere they would change payload or scan data. The file is taken by
// value, so the caller keeps the plain version for comparison.
Bytes withFillBytes(Bytes jpeg, size_t at, size_t count) {
  jpeg.insert(jpeg.begin() + static_cast<long>(at), count, 0xFF);
  return jpeg;
}

// ---------------------------------------------------------------------------------------------
// segments() on hand-made headers

struct ParseCase {
  const char* name;
  Bytes data;
  // An empty list is a different expectation from nullopt: it stands for a header that is accepted
  // and has no segments, as when EOI or SOS follows SOI directly.
  std::optional<std::vector<Segment>> expected;  // nullopt: invalidJPEG
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class SegmentParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SegmentParsing, ListsSegmentsOrRejects) {
  const ParseCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(JPEGMetadata::segments(c.data), *c.expected);
  } else {
    expectInvalidJPEG([&] { JPEGMetadata::segments(c.data); });
  }
}

// The length field counts its own two bytes, so 0xFFFF = 65,535 leaves 65,533 for the payload. The
// segment starts at 2 and ends at 2 + 2 + 65,535 = 65,539, the end expected in the LargestLength
// row.
Bytes largestSegment() {
  // APP1 with the largest length the field can hold: 65,533 payload bytes.
  return Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF} + Bytes(65533, 0xAB) + Bytes{0xFF, 0xD9};
}

// Ranges run from the first fill byte, or the marker if there is none, to the end of the payload.
// In FillBytesBelongToTheSegment the fill starts at 2, the marker's own FF is at 4, the length 4
// is at 6 and covers 6 to 9, giving {2, 10}. In SegmentOneBytePastTheEnd, length 5 at offset 4
// would end at 9 in 8 bytes of data. A header has to reach SOS or EOI, so data ending after a
// complete segment is rejected too. Row names become test names, so they must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    JPEGMetadata, SegmentParsing,
    ::testing::Values(
        ParseCase{"Empty", {}, std::nullopt},
        ParseCase{"ThreeBytes", {0xFF, 0xD8, 0xFF}, std::nullopt},
        ParseCase{"MissingSOI", {0xFF, 0xD9, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"SOINotAtStart", {0x00, 0xFF, 0xD8, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"EOIRightAfterSOI", {0xFF, 0xD8, 0xFF, 0xD9}, std::vector<Segment>{}},
        ParseCase{"SOSRightAfterSOI", {0xFF, 0xD8, 0xFF, 0xDA}, std::vector<Segment>{}},
        ParseCase{"FillBytesBelongToTheSegment",
                  {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xDA},
                  std::vector<Segment>{{0xE1, {2, 10}}}},
        ParseCase{"FillBytesBeforeSOS",
                  {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xDA, 0x01},
                  std::vector<Segment>{{0xE1, {2, 6}}}},
        ParseCase{"OnlyFillBytesUpToTheEnd", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xFF, 0xFF}, std::nullopt},
        ParseCase{"DataRightAfterSOI", {0xFF, 0xD8, 0x00, 0x00, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"DataWhereTheNextMarkerMustBegin",
                  {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0x00, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"LengthZero", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"LengthOne", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"EmptyPayload", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9},
                  std::vector<Segment>{{0xFE, {2, 6}}}},
        ParseCase{"LengthFieldCutShort", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, std::nullopt},
        ParseCase{"SegmentOneBytePastTheEnd", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x05, 0xAA, 0xBB}, std::nullopt},
        ParseCase{"SegmentFarPastTheEnd", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 0xAA, 0xFF, 0xD9}, std::nullopt},
        ParseCase{"EndsRightAfterACompleteSegment", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB}, std::nullopt},
        ParseCase{"StandAloneMarkersAreReadWithALength",
                  {0xFF, 0xD8, 0xFF, 0xD0, 0x00, 0x02, 0xFF, 0xD8, 0x00, 0x03, 0xAA, 0xFF, 0xD9},
                  std::vector<Segment>{{0xD0, {2, 6}}, {0xD8, {6, 11}}}},
        ParseCase{"LargestLength", largestSegment(), std::vector<Segment>{{0xE1, {2, 65539}}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// segments() on JPEGs written by libjpeg

struct EncodedCase {
  const char* name;
  JPEGRecipe recipe;
  // The SOF marker that must turn up in the listing: 0xC0 for baseline, 0xC2 for progressive.
  uint8_t frameMarker;
};

void PrintTo(const EncodedCase& c, std::ostream* out) { *out << c.name; }

class EncodedSegments : public ::testing::TestWithParam<EncodedCase> {};

// Walks both listings in step and requires each range to begin where the previous one ended,
// starting at 2 after SOI, so a gap or an overlap fails at the segment where it occurs.
TEST_P(EncodedSegments, MatchTheHeaderBackToBack) {
  const EncodedCase& c = GetParam();
  const Bytes jpeg = testing::makeJPEG(c.recipe);
  const std::vector<JPEGMarker> expected = testing::headerMarkers(jpeg);
  const std::vector<Segment> listed = JPEGMetadata::segments(jpeg);
  // Fatal, because the loop indexes both lists with the same counter.
  ASSERT_EQ(listed.size(), expected.size());
  int64_t position = 2;
  bool sawFrame = false;
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].marker, expected[i].code);
    EXPECT_EQ(listed[i].range.begin, position);
    // The 4 is marker plus length field; these files have no fill bytes, so the payload also
    // begins 4 bytes into the range.
    EXPECT_EQ(listed[i].range.size(), static_cast<int64_t>(4 + expected[i].data.size()));
    EXPECT_TRUE(std::equal(expected[i].data.begin(), expected[i].data.end(),
                           jpeg.begin() + listed[i].range.begin + 4));
    sawFrame = sawFrame || listed[i].marker == c.frameMarker;
    position = listed[i].range.end;
  }
  EXPECT_TRUE(sawFrame);
  // Guards the two reads below. The listing has to stop exactly at the first SOS, FF DA, without
  // including it.
  ASSERT_LT(static_cast<size_t>(position) + 1, jpeg.size());
  EXPECT_EQ(jpeg[position], 0xFF);
  EXPECT_EQ(jpeg[position + 1], 0xDA);
}

JPEGRecipe withMarkers(JPEGRecipe recipe, std::vector<JPEGMarker> markers) {
  recipe.markers = std::move(markers);
  return recipe;
}

// The rows vary what changes the shape of a header: baseline or progressive frame, JFIF segment
// present or not, and one, three or four colour components. The first row also ends its extra
// markers with an APP15 that has no payload, whose range must be exactly 4 bytes long.
INSTANTIATE_TEST_SUITE_P(
    JPEGMetadata, EncodedSegments,
    ::testing::Values(
        EncodedCase{"BaselineWithMetadata",
                    withMarkers(JPEGRecipe(), {{0xE1, testing::exifWithOrientation(6)},
                                     {0xE2, kICCProfile},
                                     {0xFE, text("a comment")},
                                     {0xEF, {}}}),
                    0xC0},
        EncodedCase{"Progressive", recipe([](JPEGRecipe& s) { s.progressive = true; }), 0xC2},
        EncodedCase{"GrayWithoutJFIF", recipe([](JPEGRecipe& s) { s.color = testing::JPEGColor::gray, s.writeJFIF = false; }), 0xC0},
        EncodedCase{"CMYKWithAdobe", recipe([](JPEGRecipe& s) { s.color = testing::JPEGColor::cmyk, s.writeJFIF = false; }), 0xC0}),
    [](const ::testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// hasAuxiliaryImages()

struct AuxiliaryCase {
  const char* name;
  Bytes data;
  bool expected;
};

void PrintTo(const AuxiliaryCase& c, std::ostream* out) { *out << c.name; }

class AuxiliaryImages : public ::testing::TestWithParam<AuxiliaryCase> {};

TEST_P(AuxiliaryImages, FollowTheMultiPictureIdentifier) {
  EXPECT_EQ(JPEGMetadata::hasAuxiliaryImages(GetParam().data), GetParam().expected);
}

// With the default recipe the extra markers follow SOI (2 bytes) and the JFIF APP0 (18 bytes), so
// the first of them starts at offset 20. Several tests below insert or cut at offsets counted from
// there.
Bytes jpegWith(std::vector<JPEGMarker> markers) { return testing::makeJPEG(withMarkers(JPEGRecipe(), std::move(markers))); }

const Bytes kEOI = {0xFF, 0xD9};

// A row is true when some APP2 payload begins with the four bytes 'M', 'P', 'F', 0, wherever that
// APP2 stands among the segments. The other rows break one condition at a time: wrong marker,
// shifted identifier, missing zero, payload too short. In LengthFieldLooksLikeIdentifier 0x004D is
// 77, which is 2 length bytes, 3 bytes "PF\0" and 72 zeros, so the segment is well formed and the
// answer has to be false rather than an error.
std::vector<AuxiliaryCase> auxiliaryCases() {
  return {
      {"MultiPictureAPP2", jpegWith({{0xE1, testing::exifWithOrientation(1)}, {0xE2, kMultiPicture}}), true},
      {"ICCProfileAPP2Only", jpegWith({{0xE2, kICCProfile}}), false},
      {"ICCProfileThenMultiPicture", jpegWith({{0xE2, kICCProfile}, {0xE2, kMultiPicture}}), true},
      {"NoAPP2", jpegWith({{0xE1, testing::exifWithOrientation(1)}}), false},
      {"IdentifierInAPP1", jpegWith({{0xE1, kMultiPicture}}), false},
      {"IdentifierInCOM", jpegWith({{0xFE, kMultiPicture}}), false},
      {"IdentifierNotAtPayloadStart", jpegWith({{0xE2, Bytes{'x'} + kMultiPicture}}), false},
      {"IdentifierWithoutZero", jpegWith({{0xE2, text("MPF1")}}), false},
      {"PayloadShorterThanIdentifier", jpegWith({{0xE2, text("MPF")}}), false},
      {"EmptyAPP2", jpegWith({{0xE2, {}}}), false},
      {"IdentifierIsTheWholePayload", jpegWith({{0xE2, Bytes{'M', 'P', 'F', 0}}}), true},
      // A marker may be preceded by fill bytes; the identifier still starts the payload.
      {"FillBytesBeforeMultiPictureAPP2",
       withFillBytes(jpegWith({{0xE2, kMultiPicture}}), 20, 2), true},  // 20: after SOI and JFIF APP0
      // Length 0x004D followed by "PF\0": the identifier appears four bytes from the segment's first
      // fill byte, but the payload itself begins "PF".
      {"LengthFieldLooksLikeIdentifier",
       Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xE2, 0x00, 0x4D, 'P', 'F', 0} + Bytes(72, 0) + kEOI, false},
  };
}

INSTANTIATE_TEST_SUITE_P(JPEGMetadata, AuxiliaryImages, ::testing::ValuesIn(auxiliaryCases()),
                         [](const ::testing::TestParamInfo<AuxiliaryCase>& info) { return std::string(info.param.name); });

// Two fill bytes go in front of the APP2 at offset 20. Its range must still begin at 20 and end 2
// later, because the fill counts as part of the segment it precedes. Index 1 is that APP2, since
// the JFIF APP0 is at 0. Equal pixels show that the decoder accepts the filled file as the same
// image.
TEST(JPEGMetadataAuxiliaryImages, FillBytesDoNotChangeTheListing) {
  const Bytes plain = jpegWith({{0xE2, kMultiPicture}});
  const Bytes filled = withFillBytes(plain, 20, 2);
  const std::vector<Segment> plainSegments = JPEGMetadata::segments(plain);
  const std::vector<Segment> filledSegments = JPEGMetadata::segments(filled);
  ASSERT_EQ(plainSegments.size(), filledSegments.size());
  ASSERT_EQ(filledSegments[1].marker, 0xE2);
  EXPECT_EQ(filledSegments[1].range, (JPEGMetadata::ByteRange{20, plainSegments[1].range.end + 2}));
  EXPECT_EQ(testing::decodeJPEG(filled).pixels, testing::decodeJPEG(plain).pixels);
}

// A broken header must raise the error instead of being answered with false, which a caller could
// not tell from a photo without auxiliary images.
TEST(JPEGMetadataAuxiliaryImages, MalformedHeaderIsInvalidJPEG) {
  Bytes truncated = jpegWith({{0xE2, kMultiPicture}});
  // The APP2 covers 20..<38: 4 bytes of marker and length, then 14 of payload. Cutting at 30
  // leaves its length pointing past the end of the data.
  truncated.resize(30);  // inside the APP2 segment
  expectInvalidJPEG([&] { JPEGMetadata::hasAuxiliaryImages(truncated); });
  expectInvalidJPEG([&] { JPEGMetadata::hasAuxiliaryImages(Bytes{0xFF, 0xD8, 0xFF}); });
}

// ---------------------------------------------------------------------------------------------
// transplant()

enum class Source { original, encoded };
// A Pick count that stands for the rest of the list. It lets rows take the encoder's tables and
// frame header without stating how many segments those are.
constexpr size_t kToTheEnd = SIZE_MAX;

// A run of header segments of one of the two inputs, as indices into its headerMarkers() list.
struct Pick {
  Source source;
  size_t first;
  size_t count;
};

struct TransplantCase {
  const char* name;
  JPEGRecipe original;
  JPEGRecipe encoded;
  // In output order; the runs joined together are the complete header expected between SOI and the
  // first SOS.
  std::vector<Pick> expected;
};

void PrintTo(const TransplantCase& c, std::ostream* out) { *out << c.name; }

class Transplant : public ::testing::TestWithParam<TransplantCase> {};

// Builds the expected header from the picks and checks the result at three levels: segment codes
// and payloads, the bytes from the first SOS on, and the decoded image. Decoding is compared with
// the encoded file, not the original, because the picture must come from the encoder along with
// the tables that belong to it.
TEST_P(Transplant, TakesMetadataFromTheOriginalAndEverythingElseFromTheEncoder) {
  const TransplantCase& c = GetParam();
  const Bytes original = testing::makeJPEG(c.original);
  const Bytes encoded = testing::makeJPEG(c.encoded);
  const std::vector<JPEGMarker> originalMarkers = testing::headerMarkers(original);
  const std::vector<JPEGMarker> encodedMarkers = testing::headerMarkers(encoded);

  std::vector<JPEGMarker> expected;
  for (const Pick& pick : c.expected) {
    const std::vector<JPEGMarker>& from = pick.source == Source::original ? originalMarkers : encodedMarkers;
    // The sentinel is tested before the addition, since adding first to SIZE_MAX would wrap round
    // for a non-zero first.
    const size_t last = pick.count == kToTheEnd ? from.size() : pick.first + pick.count;
    // A pick that reaches past its list would make the insert below read out of bounds, so a wrong
    // row stops the test here.
    ASSERT_LE(last, from.size());
    expected.insert(expected.end(), from.begin() + static_cast<long>(pick.first), from.begin() + static_cast<long>(last));
  }

  const Bytes result = JPEGMetadata::transplant(original, encoded);
  const std::vector<JPEGMarker> got = testing::headerMarkers(result);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].code, expected[i].code);
    EXPECT_EQ(got[i].data, expected[i].data);
  }
  // Byte for byte: SOI, the segments above, then the encoder's scans unchanged.
  const size_t scan = scanStart(encoded);
  // Fatal, because the comparison below reads as many bytes from the result as the encoder has
  // from its first SOS on.
  ASSERT_EQ(scanStart(result) + (encoded.size() - scan), result.size());
  EXPECT_TRUE(std::equal(encoded.begin() + static_cast<long>(scan), encoded.end(),
                         result.begin() + static_cast<long>(scanStart(result))));

  const testing::DecodedJPEG decoded = testing::decodeJPEG(result);
  const testing::DecodedJPEG reference = testing::decodeJPEG(encoded);
  EXPECT_EQ(decoded.width, reference.width);
  EXPECT_EQ(decoded.height, reference.height);
  EXPECT_EQ(decoded.pixels, reference.pixels);
}

// The rows pair an original and an encoder recipe and name the segments that must survive, in
// order: the encoder's JFIF APP0 if it has one, the original's metadata, then the encoder's
// remaining segments without its own metadata.
std::vector<TransplantCase> transplantCases() {
  // libjpeg writes its JFIF APP0, then its Adobe APP14, then the extra markers, then the tables.
  const JPEGRecipe richOriginal = recipe([](JPEGRecipe& s) {
    s.writeAdobe = true;                                   // 0: JFIF APP0, 1: Adobe APP14
    s.markers = {{0xE1, testing::exifWithOrientation(6)},  // 2
                 {0xE0, text("JFXX", true) + Bytes{0x13}},  // 3: a second APP0, not taken
                 {0xFE, text("original comment")},          // 4
                 {0xE2, kICCProfile},                       // 5
                 {0xED, text("Photoshop 3.0", true)},       // 6
                 {0xEF, Bytes{1, 2, 3}}};                   // 7
    s.seed = 3;
  });
  // Has no extra markers, so nothing is there to replace the encoder's EXIF and comment, and the
  // result must still lose both.
  const JPEGRecipe plainOriginal = recipe([](JPEGRecipe& s) { s.seed = 3; });
  // From the rich original, {2, 1} is the EXIF and {4, 4} covers indices 4 to 7: comment, ICC
  // profile, APP13 and APP15. That leaves out its JFIF, Adobe and second APP0 segments. On the
  // encoder side the numbers depend on the recipe. With JFIF, Adobe and a comment at 0, 1 and 2,
  // the Adobe segment is picked as {1, 1} and the tables start at 3, which drops the comment.
  // Without JFIF and with one ICC segment, the tables start at 1 and the result opens with the
  // original's metadata.
  return {
      {"RichOriginalIntoEncoderWithEXIF", richOriginal,
       recipe([](JPEGRecipe& s) { s.quality = 75, s.markers = {{0xE1, testing::exifWithOrientation(1)}}; }),
       {{Source::encoded, 0, 1}, {Source::original, 2, 1}, {Source::original, 4, 4}, {Source::encoded, 2, kToTheEnd}}},
      {"EncoderAdobeStaysAmongItsTables", richOriginal,
       recipe([](JPEGRecipe& s) { s.quality = 80, s.writeAdobe = true, s.markers = {{0xFE, text("encoder")}}; }),
       {{Source::encoded, 0, 1}, {Source::original, 2, 1}, {Source::original, 4, 4}, {Source::encoded, 1, 1},
        {Source::encoded, 3, kToTheEnd}}},
      {"ProgressiveEncoderWithoutJFIF", richOriginal,
       recipe([](JPEGRecipe& s) { s.progressive = true, s.writeJFIF = false, s.markers = {{0xE2, kICCProfile}}; }),
       {{Source::original, 2, 1}, {Source::original, 4, 4}, {Source::encoded, 1, kToTheEnd}}},
      {"OriginalWithoutMetadataLeavesNone", plainOriginal,
       recipe([](JPEGRecipe& s) {
         s.quality = 70, s.markers = {{0xE1, testing::exifWithOrientation(3)}, {0xFE, text("x")}};
       }),
       {{Source::encoded, 0, 1}, {Source::encoded, 3, kToTheEnd}}},
      {"GrayEncoder", richOriginal, recipe([](JPEGRecipe& s) { s.color = testing::JPEGColor::gray; }),
       {{Source::encoded, 0, 1}, {Source::original, 2, 1}, {Source::original, 4, 4}, {Source::encoded, 1, kToTheEnd}}},
  };
}

INSTANTIATE_TEST_SUITE_P(JPEGMetadata, Transplant, ::testing::ValuesIn(transplantCases()),
                         [](const ::testing::TestParamInfo<TransplantCase>& info) { return std::string(info.param.name); });

// Catches segments that are duplicated, dropped or reordered when both inputs carry the same
// metadata, since the whole file is compared.
TEST(JPEGMetadataTransplant, OfAFileOntoItselfGivesItBack) {
  // JFIF, then metadata, then tables: already in the order transplant writes.
  const Bytes jpeg = jpegWith({{0xE1, testing::exifWithOrientation(8)}, {0xFE, text("same")}, {0xE2, kICCProfile}});
  EXPECT_EQ(JPEGMetadata::transplant(jpeg, jpeg), jpeg);
}

TEST(JPEGMetadataTransplant, CopiesSegmentsWholeWithFillBytesAndEverythingAfterTheScanStarts) {
  const Bytes plainOriginal = jpegWith({{0xE1, testing::exifWithOrientation(6)}});
  const Bytes original = withFillBytes(plainOriginal, 20, 3);  // before its APP1
  const Bytes plainEncoded = testing::makeJPEG(recipe([](JPEGRecipe& s) { s.quality = 60; }));
  // Measured on the plain file, because scanStart() counts no fill bytes. The offset stays valid
  // in the edited copy, where the two fill bytes begin exactly there.
  const size_t scan = scanStart(plainEncoded);
  // Fill bytes before the SOS and bytes after the EOI belong to the copied image data.
  const Bytes encoded = withFillBytes(plainEncoded, scan, 2) + text("trailing");

  const Bytes result = JPEGMetadata::transplant(original, encoded);
  const std::vector<Segment> segments = JPEGMetadata::segments(result);
  // One more than the encoder's own segments: the original contributes its APP1 and nothing else.
  ASSERT_EQ(segments.size(), JPEGMetadata::segments(plainEncoded).size() + 1);
  EXPECT_EQ(segments[1].marker, 0xE1);
  EXPECT_EQ(segments[1].range.begin, 20);
  // The range includes the three fill bytes before the APP1, so this compares them along with
  // marker, length and payload. Both copies begin at 20 because each file opens with SOI and an
  // 18-byte JFIF APP0.
  EXPECT_TRUE(std::equal(original.begin() + 20, original.begin() + 20 + segments[1].range.size(), result.begin() + 20));
  // The last header segment ends where the copied image data begins, so the tail holds the fill
  // bytes, SOS, scan data, EOI and the trailing text.
  const size_t tail = static_cast<size_t>(segments.back().range.end);
  EXPECT_EQ(Bytes(result.begin() + static_cast<long>(tail), result.end()),
            Bytes(encoded.begin() + static_cast<long>(scan), encoded.end()));
  EXPECT_EQ(testing::decodeJPEG(result).pixels, testing::decodeJPEG(plainEncoded).pixels);
}

// With EOI directly after SOI, the encoded side has neither segments nor scans. The result is SOI,
// the original's comment with length 6 (2 + 4 letters), and EOI; the original's JFIF, tables and
// image data are not carried over.
TEST(JPEGMetadataTransplant, EncodedFileWithoutScanKeepsItsEndMarker) {
  const Bytes original = jpegWith({{0xFE, text("kept")}});
  const Bytes result = JPEGMetadata::transplant(original, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  const Bytes expected = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 'k', 'e', 'p', 't', 0xFF, 0xD9};
  EXPECT_EQ(result, expected);
}

// Three kinds of damage are tried on each side in turn, with the other side intact, so neither
// argument can go unchecked.
TEST(JPEGMetadataTransplant, MalformedInputOnEitherSideIsInvalidJPEG) {
  const Bytes good = jpegWith({{0xE1, testing::exifWithOrientation(1)}});
  Bytes cut = good;
  // The APP1 starts at 20, so 24 bytes keep its marker and length field and drop the whole
  // payload.
  cut.resize(24);  // inside the APP1 segment
  Bytes shortLength = good;
  shortLength[22] = 0x00;  // the APP1 length field (after SOI and the 18-byte JFIF APP0) reads 0 or 1
  shortLength[23] = 0x01;
  Bytes noSOI = good;
  noSOI[1] = 0xD9;
  for (const Bytes* bad : {&cut, &shortLength, &noSOI}) {
    expectInvalidJPEG([&] { JPEGMetadata::transplant(*bad, good); });
    expectInvalidJPEG([&] { JPEGMetadata::transplant(good, *bad); });
  }
}

// ---------------------------------------------------------------------------------------------
// With the real jpegtran: strip everything, then bring the original's metadata back.

int run(const std::vector<std::string>& arguments) {
  // Holds pointers into the caller's strings, which stay alive for the whole call. The list must
  // end in a null pointer, and the first argument must be the program's path, because posix_spawn
  // does not search PATH.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Needs jpegtran at /usr/bin/jpegtran. Because -optimize rewrites the Huffman tables, the restored
// file decodes correctly only if its tables and scans both come from the stripped file.
TEST(JPEGMetadataTransplant, RestoresWhatJpegtranStripped) {
  testing::TemporaryFolder folder;
  const Bytes exif = testing::exifWithOrientation(6);
  const Bytes original = jpegWith({{0xE1, exif}, {0xE2, kICCProfile}, {0xFE, text("holiday")}});
  testing::writeFile(folder / "original.jpg", original);
  // Fatal, since without a successful run there may be no stripped file to read.
  ASSERT_EQ(run({"/usr/bin/jpegtran", "-copy", "none", "-optimize", "-outfile", (folder / "stripped.jpg").string(),
                 (folder / "original.jpg").string()}),
            0);
  const Bytes stripped = testing::readFile(folder / "stripped.jpg");
  // Confirms that the EXIF is really gone, so that the APP1 found after the transplant can only
  // have come from the original.
  for (const JPEGMarker& marker : testing::headerMarkers(stripped)) EXPECT_NE(marker.code, 0xE1);

  const Bytes restored = JPEGMetadata::transplant(original, stripped);
  const std::vector<JPEGMarker> markers = testing::headerMarkers(restored);
  ASSERT_GE(markers.size(), 4u);
  EXPECT_EQ(markers[0].code, 0xE0);
  EXPECT_EQ(markers[1].code, 0xE1);
  EXPECT_EQ(markers[1].data, exif);
  EXPECT_EQ(markers[2].code, 0xE2);
  EXPECT_EQ(markers[3].code, 0xFE);
  EXPECT_FALSE(JPEGMetadata::hasAuxiliaryImages(restored));
  // Nothing is removed from the stripped file, so it grows by the three segments alone. The ICC
  // payload is 12 + 2 + 40 = 54 bytes and adds 58; "holiday" has 7 letters and adds 11.
  EXPECT_EQ(restored.size(), stripped.size() + (4 + exif.size()) + (4 + kICCProfile.size()) + (4 + 7));
  // jpegtran is lossless and the transplant leaves the scans alone.
  EXPECT_EQ(testing::decodeJPEG(restored).pixels, testing::decodeJPEG(original).pixels);
}

}  // namespace
}  // namespace orbisk
