// orbisk-encode as the application runs it: the built program, real files, generated JPEGs.
#include "encoder/encode_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "encoder/encoder_harness.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk::testing {
namespace {

const std::vector<uint8_t> kPrevious = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

bool isJPEG(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
         bytes[bytes.size() - 1] == 0xD9;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Shape {
  JPEGColor color = JPEGColor::rgb;
  bool progressive = false;
  bool subsample420 = true;
  bool jfif = true;
  bool adobe = false;
};

JPEGRecipe jpegSpec(int width, int height, Shape shape = {}) {
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.color = shape.color;
  recipe.progressive = shape.progressive;
  recipe.subsample420 = shape.subsample420;
  recipe.writeJFIF = shape.jfif;
  recipe.writeAdobe = shape.adobe;
  return recipe;
}

// ---------------------------------------------------------------------------------------------
// Command line: status, and whether OUTPUT was left alone, emptied or written.

enum class OutputAfter { untouched, emptied, written };

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;  // IN, RAW24 ... stand for files made by the test
  int status;
  OutputAfter output;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class EncoderArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(EncoderArguments, ExitStatusAndOutput) {
  const ArgumentCase& c = GetParam();
  TemporaryFolder folder;
  const std::map<std::string, std::filesystem::path> files = {
      {"IN", folder / "in.jpg"},         {"OUT", folder / "out.jpg"},       {"RAW23", folder / "raw23"},
      {"RAW24", folder / "raw24"},       {"RAW25", folder / "raw25"},       {"GRAY8", folder / "gray8"},
      {"MISSING", folder / "missing"},   {"NOFOLDER", folder / "none" / "out.jpg"}, {"COPY", folder / "copy.jpg"}};
  writeFile(files.at("IN"), makeJPEG(jpegSpec(16, 8)));
  writeFile(files.at("RAW23"), std::vector<uint8_t>(23, 100));
  writeFile(files.at("RAW24"), syntheticPixels(4, 2, 3, 7));
  writeFile(files.at("RAW25"), std::vector<uint8_t>(25, 100));
  writeFile(files.at("GRAY8"), syntheticPixels(4, 2, 1, 7));

  std::vector<std::string> arguments;
  for (const std::string& word : c.arguments) {
    const auto file = files.find(word);
    arguments.push_back(file == files.end() ? word : file->second.string());
  }
  // The program, then the same code in this process (under the sanitizers in the sanitized build).
  for (const bool inProcess : {false, true}) {
    SCOPED_TRACE(inProcess ? "in process" : "program");
    writeFile(files.at("OUT"), kPrevious);
    if (inProcess) {
      EXPECT_EQ(runInProcess(arguments), c.status);
    } else {
      const EncoderRun run = runEncoder(arguments);
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.status, c.status);
    }
    const std::vector<uint8_t> output = readFile(files.at("OUT"));
    switch (c.output) {
      case OutputAfter::untouched: EXPECT_EQ(output, kPrevious); break;
      case OutputAfter::emptied: EXPECT_TRUE(output.empty()) << output.size() << " bytes"; break;
      case OutputAfter::written: EXPECT_TRUE(isJPEG(output)); break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderArguments,
    ::testing::Values(
        // Wrong argument counts and a bad QUALITY are refused before any file is opened.
        ArgumentCase{"NoArguments", {}, 1, OutputAfter::untouched},
        ArgumentCase{"OneArgument", {"IN"}, 1, OutputAfter::untouched},
        ArgumentCase{"TwoArguments", {"IN", "OUT"}, 1, OutputAfter::untouched},
        ArgumentCase{"FourArguments", {"RAW24", "OUT", "85", "--rgb"}, 1, OutputAfter::untouched},
        ArgumentCase{"FiveArguments", {"RAW24", "OUT", "85", "--rgb", "4"}, 1, OutputAfter::untouched},
        ArgumentCase{"SevenArguments", {"RAW24", "OUT", "85", "--rgb", "4", "2", "x"}, 1, OutputAfter::untouched},
        ArgumentCase{"QualityZero", {"IN", "OUT", "0"}, 1, OutputAfter::untouched},
        ArgumentCase{"Quality101", {"IN", "OUT", "101"}, 1, OutputAfter::untouched},
        ArgumentCase{"QualityWithSuffix", {"IN", "OUT", "85x"}, 1, OutputAfter::untouched},
        ArgumentCase{"QualityTrailingBlank", {"IN", "OUT", "85 "}, 1, OutputAfter::untouched},
        ArgumentCase{"QualityEmpty", {"IN", "OUT", ""}, 1, OutputAfter::untouched},
        ArgumentCase{"QualityHex", {"IN", "OUT", "0x50"}, 1, OutputAfter::untouched},
        ArgumentCase{"QualityOverflow", {"IN", "OUT", "99999999999999999999"}, 1, OutputAfter::untouched},
        ArgumentCase{"RawQualityZero", {"RAW24", "OUT", "0", "--rgb", "4", "2"}, 1, OutputAfter::untouched},
        // Accepted QUALITY texts.
        ArgumentCase{"QualityOne", {"IN", "OUT", "1"}, 0, OutputAfter::written},
        ArgumentCase{"Quality100", {"IN", "OUT", "100"}, 0, OutputAfter::written},
        ArgumentCase{"QualityBlanksAndSign", {"IN", "OUT", "  +85"}, 0, OutputAfter::written},
        // A file that cannot be opened: both opens are attempted, so OUTPUT is still created.
        ArgumentCase{"InputMissing", {"MISSING", "OUT", "85"}, 1, OutputAfter::emptied},
        ArgumentCase{"OutputFolderMissing", {"IN", "NOFOLDER", "85"}, 1, OutputAfter::untouched},
        // MODE, WIDTH and HEIGHT are checked after OUTPUT has been created.
        ArgumentCase{"ModeCapitals", {"RAW24", "OUT", "85", "--RGB", "4", "2"}, 1, OutputAfter::emptied},
        ArgumentCase{"ModeUnknown", {"RAW24", "OUT", "85", "--rgba", "4", "2"}, 1, OutputAfter::emptied},
        ArgumentCase{"WidthZero", {"RAW24", "OUT", "85", "--rgb", "0", "2"}, 1, OutputAfter::emptied},
        ArgumentCase{"Width65501", {"RAW24", "OUT", "85", "--rgb", "65501", "2"}, 1, OutputAfter::emptied},
        ArgumentCase{"WidthWithSuffix", {"RAW24", "OUT", "85", "--rgb", "4px", "2"}, 1, OutputAfter::emptied},
        ArgumentCase{"WidthNegative", {"RAW24", "OUT", "85", "--rgb", "-4", "2"}, 1, OutputAfter::emptied},
        // strtoul wraps this text to exactly 4.
        ArgumentCase{"WidthWrapsToFour", {"RAW24", "OUT", "85", "--rgb", "-18446744073709551612", "2"}, 1,
                     OutputAfter::emptied},
        ArgumentCase{"HeightEmpty", {"RAW24", "OUT", "85", "--rgb", "4", ""}, 1, OutputAfter::emptied},
        ArgumentCase{"Height65501", {"RAW24", "OUT", "85", "--rgb", "4", "65501"}, 1, OutputAfter::emptied},
        // The raw file must hold exactly WIDTH x HEIGHT x samples bytes.
        ArgumentCase{"RawOneByteShort", {"RAW23", "OUT", "85", "--rgb", "4", "2"}, 2, OutputAfter::emptied},
        ArgumentCase{"RawExact", {"RAW24", "OUT", "85", "--rgb", "4", "2"}, 0, OutputAfter::written},
        ArgumentCase{"RawOneByteLong", {"RAW25", "OUT", "85", "--rgb", "4", "2"}, 2, OutputAfter::emptied},
        ArgumentCase{"RawBeyond32Bits", {"RAW24", "OUT", "85", "--rgb", "65500", "65500"}, 2, OutputAfter::emptied},
        ArgumentCase{"RawGray", {"GRAY8", "OUT", "85", "--gray", "4", "2"}, 0, OutputAfter::written},
        ArgumentCase{"RawGrayGivenAsRGB", {"GRAY8", "OUT", "85", "--rgb", "4", "2"}, 2, OutputAfter::emptied},
        ArgumentCase{"RawDimensionsBlanksAndSign", {"RAW24", "OUT", "85", "--rgb", " 4", "+2"}, 0,
                     OutputAfter::written},
        // A baseline copy is asked for by the last two arguments of either form.
        ArgumentCase{"BaselineCopy", {"IN", "OUT", "85", "--baseline-copy", "COPY"}, 0, OutputAfter::written},
        ArgumentCase{"RawBaselineCopy", {"RAW24", "OUT", "85", "--rgb", "4", "2", "--baseline-copy", "COPY"}, 0,
                     OutputAfter::written},
        ArgumentCase{"BaselineCopyWithoutFile", {"IN", "OUT", "85", "--baseline-copy"}, 1, OutputAfter::untouched},
        ArgumentCase{"BaselineCopyBeforeQuality", {"IN", "OUT", "--baseline-copy", "COPY", "85"}, 1,
                     OutputAfter::untouched},
        ArgumentCase{"BaselineCopyMisspelt", {"IN", "OUT", "85", "--baseline", "COPY"}, 1, OutputAfter::untouched},
        // The copy never replaces either file: OUTPUT is already open (and emptied) when that is found.
        ArgumentCase{"BaselineCopyIsOutput", {"IN", "OUT", "85", "--baseline-copy", "OUT"}, 1, OutputAfter::emptied},
        ArgumentCase{"BaselineCopyIsInput", {"IN", "OUT", "85", "--baseline-copy", "IN"}, 1, OutputAfter::emptied},
        ArgumentCase{"BaselineCopyFolderMissing", {"IN", "OUT", "85", "--baseline-copy", "NOFOLDER"}, 1,
                     OutputAfter::emptied}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Segments carried from a JPEG input.

std::vector<uint8_t> iccChunk(int index, int count, size_t profileBytes) {
  std::vector<uint8_t> chunk = bytesOf(std::string("ICC_PROFILE") + '\0');
  chunk.push_back(static_cast<uint8_t>(index));
  chunk.push_back(static_cast<uint8_t>(count));
  for (size_t i = 0; i < profileBytes; ++i) chunk.push_back(static_cast<uint8_t>(i * 7 + index));
  return chunk;
}

bool isAppOrComment(int code) { return (code >= 0xE0 && code <= 0xEF) || code == 0xFE; }

TEST(EncoderSegments, CarriesApplicationSegmentsInOrderWithoutJFIFAndAdobe) {
  TemporaryFolder folder;
  JPEGRecipe recipe = jpegSpec(40, 24, {.adobe = true});
  recipe.markers = {
      {0xE1, exifWithOrientation(6)},
      {0xE1, bytesOf(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>")},
      {0xE2, iccChunk(1, 3, 65519)},  // the largest payload a segment can hold
      {0xE2, iccChunk(2, 3, 65519)},
      {0xE2, iccChunk(3, 3, 100)},
      {0xE0, bytesOf(std::string("JFXX") + '\0' + "\x13")},  // a second APP0 is dropped too
      {0xED, bytesOf(std::string("Photoshop 3.0") + '\0' + "8BIM")},
      {0xFE, bytesOf("written by a test")},
      {0xEE, bytesOf("not Adobe")},
      {0xEF, {1, 2, 3}},
  };
  const std::vector<uint8_t> input = makeJPEG(recipe);
  writeFile(folder / "in.jpg", input);

  const EncoderRun run = runEncoder({(folder / "in.jpg").string(), (folder / "out.jpg").string(), "85"});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0);

  std::vector<JPEGMarker> expected;
  for (const JPEGMarker& marker : headerMarkers(input)) {
    if (isAppOrComment(marker.code) && marker.code != 0xE0 && marker.code != 0xEE) expected.push_back(marker);
  }
  ASSERT_EQ(expected.size(), 8u);  // the fixture really wrote what the test carries

  const std::vector<JPEGMarker> output = headerMarkers(readFile(folder / "out.jpg"));
  std::vector<JPEGMarker> carried;
  size_t lastSegment = 0;
  size_t frame = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    if (isAppOrComment(output[i].code)) lastSegment = i;
    if (output[i].code == 0xC2) frame = i;
  }
  // The encoder writes no application segment of its own (no JFIF header), so every one in the
  // output is a carried one, all before the frame.
  for (const JPEGMarker& marker : output) {
    if (isAppOrComment(marker.code)) carried.push_back(marker);
  }
  ASSERT_EQ(carried.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(carried[i].code, expected[i].code) << "segment " << i;
    EXPECT_EQ(carried[i].data, expected[i].data) << "segment " << i;
  }
  EXPECT_GT(frame, lastSegment);
}

// ---------------------------------------------------------------------------------------------
// The picture written from a JPEG input.

struct PictureCase {
  const char* name;
  JPEGRecipe recipe;
  int components;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class EncoderPicture : public ::testing::TestWithParam<PictureCase> {};

double meanDifference(const DecodedJPEG& a, const DecodedJPEG& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

TEST_P(EncoderPicture, ProgressiveFullChromaSamePicture) {
  const PictureCase& c = GetParam();
  TemporaryFolder folder;
  const std::vector<uint8_t> input = makeJPEG(c.recipe);
  writeFile(folder / "in.jpg", input);
  const EncoderRun run = runEncoder({(folder / "in.jpg").string(), (folder / "out.jpg").string(), "95"});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0);

  const std::vector<uint8_t> output = readFile(folder / "out.jpg");
  const JPEGFrame frame = readFrame(output);
  EXPECT_TRUE(frame.progressive);
  EXPECT_EQ(frame.width, c.recipe.width);
  EXPECT_EQ(frame.height, c.recipe.height);
  ASSERT_EQ(frame.components, c.components);
  EXPECT_EQ(frame.colorSpace, c.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
  for (int i = 0; i < frame.components; ++i) {
    EXPECT_EQ(frame.horizontalSampling[i], 1) << "component " << i;
    EXPECT_EQ(frame.verticalSampling[i], 1) << "component " << i;
  }
  const DecodedJPEG original = decodeJPEG(input);
  const DecodedJPEG encoded = decodeJPEG(output);
  ASSERT_EQ(encoded.pixels.size(), original.pixels.size());
  EXPECT_LT(meanDifference(original, encoded), 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncoderPicture,
    ::testing::Values(
        PictureCase{"Baseline420", jpegSpec(48, 32), 3},
        PictureCase{"Progressive444", jpegSpec(48, 32, {.progressive = true, .subsample420 = false}), 3},
        PictureCase{"OddSize420", jpegSpec(17, 9), 3},
        PictureCase{"AdobeWithoutJFIF", jpegSpec(24, 16, {.jfif = false, .adobe = true}), 3},
        PictureCase{"Gray", jpegSpec(40, 24, {.color = JPEGColor::gray}), 1},
        PictureCase{"GrayProgressive", jpegSpec(40, 24, {.color = JPEGColor::gray, .progressive = true}), 1}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST(EncoderPicture, LowerQualityWritesFewerBytes) {
  TemporaryFolder folder;
  writeFile(folder / "in.jpg", makeJPEG([] { JPEGRecipe recipe = jpegSpec(96, 64); recipe.quality = 98; return recipe; }()));
  ASSERT_EQ(runEncoder({(folder / "in.jpg").string(), (folder / "q30.jpg").string(), "30"}).status, 0);
  ASSERT_EQ(runEncoder({(folder / "in.jpg").string(), (folder / "q95.jpg").string(), "95"}).status, 0);
  EXPECT_LT(readFile(folder / "q30.jpg").size(), readFile(folder / "q95.jpg").size());
}

// ---------------------------------------------------------------------------------------------
// Raw pixel input.

TEST(EncoderRaw, RGBSamplesAreTakenInOrderRedGreenBlue) {
  TemporaryFolder folder;
  const int width = 32, height = 16;
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Left half red, right half blue; the bottom rows green.
      const bool bottom = y >= 8;
      pixels.push_back(!bottom && x < 16 ? 255 : 0);
      pixels.push_back(bottom ? 255 : 0);
      pixels.push_back(!bottom && x >= 16 ? 255 : 0);
    }
  }
  writeFile(folder / "pixels", pixels);
  const EncoderRun run = runEncoder({(folder / "pixels").string(), (folder / "out.jpg").string(), "95", "--rgb",
                                     std::to_string(width), std::to_string(height)});
  ASSERT_EQ(run.status, 0);

  const std::vector<uint8_t> output = readFile(folder / "out.jpg");
  const JPEGFrame frame = readFrame(output);
  EXPECT_TRUE(frame.progressive);
  EXPECT_EQ(frame.components, 3);
  EXPECT_EQ(frame.horizontalSampling, std::vector<int>({1, 1, 1}));
  EXPECT_EQ(frame.verticalSampling, std::vector<int>({1, 1, 1}));
  // The raw mode carries no segments, and the encoder writes none of its own.
  for (const JPEGMarker& marker : headerMarkers(output)) EXPECT_FALSE(isAppOrComment(marker.code)) << marker.code;
  const DecodedJPEG decoded = decodeJPEG(output);
  ASSERT_EQ(decoded.width, width);
  ASSERT_EQ(decoded.height, height);
  auto at = [&](int x, int y, int c) { return static_cast<int>(decoded.pixels[(static_cast<size_t>(y) * width + x) * 3 + c]); };
  EXPECT_GT(at(3, 3, 0), 230);
  EXPECT_LT(at(3, 3, 2), 25);
  EXPECT_GT(at(28, 3, 2), 230);
  EXPECT_LT(at(28, 3, 0), 25);
  EXPECT_GT(at(10, 13, 1), 230);
  EXPECT_LT(at(10, 13, 0), 25);
}

TEST(EncoderRaw, GraySamplesMakeAOneComponentPicture) {
  TemporaryFolder folder;
  const std::vector<uint8_t> pixels = syntheticPixels(24, 20, 1, 3);
  writeFile(folder / "pixels", pixels);
  ASSERT_EQ(runEncoder({(folder / "pixels").string(), (folder / "out.jpg").string(), "100", "--gray", "24", "20"}).status, 0);
  const DecodedJPEG decoded = decodeJPEG(readFile(folder / "out.jpg"));
  ASSERT_EQ(decoded.components, 1);
  ASSERT_EQ(decoded.pixels.size(), pixels.size());
  EXPECT_LT(meanDifference(decoded, DecodedJPEG{24, 20, 1, pixels}), 2.0);
}

// The quality search gives the encoder a JPEG's decoded pixels in place of the JPEG, counting on the
// same bytes either way. Rows travel in bands of a few hundred KiB, so the wide pictures below take
// several bands and end with a partial one.
struct SamePixelsCase {
  const char* name;
  int width;
  int height;
  JPEGColor color;
};

void PrintTo(const SamePixelsCase& c, std::ostream* os) { *os << c.name; }

class EncoderSamePixels : public ::testing::TestWithParam<SamePixelsCase> {};

TEST_P(EncoderSamePixels, RawPixelsOfAJPEGEncodeToTheBytesOfTheJPEG) {
  const SamePixelsCase& c = GetParam();
  TemporaryFolder folder;
  const std::vector<uint8_t> jpeg = makeJPEG(jpegSpec(c.width, c.height, {.color = c.color, .progressive = true}));
  writeFile(folder / "in.jpg", jpeg);
  const DecodedJPEG decoded = decodeJPEG(jpeg);
  writeFile(folder / "pixels", decoded.pixels);
  const std::string mode = decoded.components == 1 ? "--gray" : "--rgb";
  for (const char* quality : {"72", "99"}) {
    ASSERT_EQ(runEncoder({(folder / "in.jpg").string(), (folder / "from-jpeg.jpg").string(), quality}).status, 0);
    ASSERT_EQ(runEncoder({(folder / "pixels").string(), (folder / "from-pixels.jpg").string(), quality, mode,
                          std::to_string(c.width), std::to_string(c.height)})
                  .status,
              0);
    EXPECT_EQ(readFile(folder / "from-pixels.jpg"), readFile(folder / "from-jpeg.jpg")) << "quality " << quality;
  }
  // And that encoding is the picture, every row in its place.
  EXPECT_LT(meanDifference(decodeJPEG(readFile(folder / "from-pixels.jpg")), decoded), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Bands, EncoderSamePixels,
                         ::testing::Values(SamePixelsCase{"oneBand", 40, 24, JPEGColor::rgb},
                                           SamePixelsCase{"colourBandsOfTwoRows", 30000, 5, JPEGColor::rgb},
                                           SamePixelsCase{"grayBandsOfFourRows", 65500, 9, JPEGColor::gray}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The baseline copy: the same coefficients as OUTPUT, which stays byte for byte what it is without
// a copy, coded so that the quality search decodes it faster, to the same pixels. The search judges
// every candidate by its copy alone, so the copy must decode to exactly the pixels of the file that
// would be kept, at every quality a search or a caller may ask for, for every kind of input.

struct BaselineCopyCase {
  const char* name;
  bool raw;
  JPEGRecipe recipe;  // the input JPEG, or the picture whose decoded pixels are the raw input
};

void PrintTo(const BaselineCopyCase& c, std::ostream* os) { *os << c.name; }

class EncoderBaselineCopy : public ::testing::TestWithParam<BaselineCopyCase> {
 protected:
  void SetUp() override {
    const BaselineCopyCase& c = GetParam();
    const std::vector<uint8_t> jpeg = makeJPEG(c.recipe);
    input_ = {(folder_ / "in.jpg").string()};
    writeFile(folder_ / "in.jpg", jpeg);
    if (c.raw) {
      const DecodedJPEG decoded = decodeJPEG(jpeg);
      writeFile(folder_ / "pixels", decoded.pixels);
      input_ = {(folder_ / "pixels").string(), decoded.components == 1 ? "--gray" : "--rgb",
                std::to_string(decoded.width), std::to_string(decoded.height)};
    }
  }

  // The arguments writing `output` at `quality`, with a baseline copy into `copy` when given.
  std::vector<std::string> arguments(const std::string& output, int quality, const std::string& copy = {}) const {
    std::vector<std::string> words = {input_[0], (folder_ / output).string(), std::to_string(quality)};
    words.insert(words.end(), input_.begin() + 1, input_.end());
    if (!copy.empty()) words.insert(words.end(), {"--baseline-copy", (folder_ / copy).string()});
    return words;
  }

  std::vector<uint8_t> read(const std::string& name) const { return readFile(folder_ / name); }

 private:
  TemporaryFolder folder_;
  std::vector<std::string> input_;
};

TEST_P(EncoderBaselineCopy, SameOutputAndTheSamePixelsFromABaselineFile) {
  for (const int quality : {72, 95}) {
    SCOPED_TRACE(quality);
    ASSERT_EQ(runEncoder(arguments("alone.jpg", quality)).status, 0);
    ASSERT_EQ(runEncoder(arguments("out.jpg", quality, "copy.jpg")).status, 0);

    const std::vector<uint8_t> output = read("out.jpg");
    const std::vector<uint8_t> copy = read("copy.jpg");
    EXPECT_EQ(output, read("alone.jpg"));
    const JPEGFrame outputFrame = readFrame(output);
    const JPEGFrame copyFrame = readFrame(copy);
    EXPECT_TRUE(outputFrame.progressive);
    EXPECT_FALSE(copyFrame.progressive);
    EXPECT_EQ(copyFrame.horizontalSampling, outputFrame.horizontalSampling);
    EXPECT_EQ(copyFrame.verticalSampling, outputFrame.verticalSampling);
    // The same APPn and COM segments, in the same order.
    const auto segmentsOf = [](const std::vector<uint8_t>& file) {
      std::vector<std::pair<int, std::vector<uint8_t>>> segments;
      for (const JPEGMarker& marker : headerMarkers(file))
        if (isAppOrComment(marker.code)) segments.emplace_back(marker.code, marker.data);
      return segments;
    };
    EXPECT_EQ(segmentsOf(copy), segmentsOf(output));
    EXPECT_TRUE(decodeJPEG(copy).pixels == decodeJPEG(output).pixels);
  }
}

// Every quality the tool takes: the copy's pixels are the output's, bit for bit (in-process runs,
// so that a hundred qualities stay fast).
TEST_P(EncoderBaselineCopy, EveryQualityDecodesToTheOutputsPixels) {
  for (int quality = 1; quality <= 100; ++quality) {
    ASSERT_EQ(runInProcess(arguments("out.jpg", quality, "copy.jpg")), encode::kWritten) << "quality " << quality;
    const DecodedJPEG output = decodeJPEG(read("out.jpg"));
    const DecodedJPEG copy = decodeJPEG(read("copy.jpg"));
    ASSERT_EQ(copy.components, output.components) << "quality " << quality;
    ASSERT_TRUE(copy.pixels == output.pixels) << "quality " << quality;
  }
}

JPEGRecipe withSegments(JPEGRecipe recipe) {
  recipe.markers = {{0xE1, bytesOf(std::string("Exif") + '\0' + '\0' + "II*")}, {0xFE, bytesOf("a comment")}};
  return recipe;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncoderBaselineCopy,
    ::testing::Values(BaselineCopyCase{"jpegWithSegments", false, withSegments(jpegSpec(37, 21))},
                      BaselineCopyCase{"fullChromaJPEG", false, jpegSpec(33, 65, {.subsample420 = false})},
                      BaselineCopyCase{"progressiveJPEG", false, jpegSpec(64, 48, {.progressive = true})},
                      BaselineCopyCase{"grayJPEG", false, jpegSpec(23, 45, {.color = JPEGColor::gray})},
                      // The enhanced path's input: raw samples of any size, down to a single pixel.
                      BaselineCopyCase{"rawRGBOnePixel", true, jpegSpec(1, 1)},
                      BaselineCopyCase{"rawRGBOddSize", true, jpegSpec(17, 9)},
                      BaselineCopyCase{"rawRGBTallOddSize", true, jpegSpec(33, 65, {.subsample420 = false})},
                      BaselineCopyCase{"rawGrayOnePixel", true, jpegSpec(1, 1, {.color = JPEGColor::gray})},
                      BaselineCopyCase{"rawGrayOddSize", true, jpegSpec(19, 53, {.color = JPEGColor::gray})},
                      // Bands of two rows: the copy takes the same rows band by band.
                      BaselineCopyCase{"rawRGBWide", true, jpegSpec(30000, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The library entry point behaves as the program (the fuzz target and in-process callers use it).

TEST(EncoderMain, InProcessRunWritesTheSameFileAsTheProgram) {
  TemporaryFolder folder;
  writeFile(folder / "in.jpg", makeJPEG(jpegSpec(40, 24, {.progressive = true})));
  ASSERT_EQ(runEncoder({(folder / "in.jpg").string(), (folder / "program.jpg").string(), "80"}).status, 0);
  EXPECT_EQ(runInProcess({(folder / "in.jpg").string(), (folder / "main.jpg").string(), "80"}), encode::kWritten);
  EXPECT_EQ(readFile(folder / "main.jpg"), readFile(folder / "program.jpg"));
}

}  // namespace
}  // namespace orbisk::testing
