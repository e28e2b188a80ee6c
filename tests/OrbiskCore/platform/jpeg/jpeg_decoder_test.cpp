/*
 * Decodes generated JPEGs whole with decodeJPEG and in strips with decodeJPEGBands, and requires
 * both to give the same samples and refuse the same input. Further tests cover the scan limit,
 * cancellation before and during a decode, and scan data that is cut short. A small libjpeg
 * transcoder, recoded(), supplies progressive and baseline codings of identical coefficients, and
 * bandedSamples() joins the strips for comparison.
 */
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>
#include <thread>

#include "OrbiskCore/model/cancellation.h"
#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

using namespace std::chrono_literals;

// Far above the largest picture here, 2000 × 2000, so the size limit plays no part where this is
// passed.
constexpr int64_t kAnySize = int64_t{1} << 28;

struct RecodeErrors {
  // Must stay the first member: libjpeg only knows the address of pub, and recodeErrorExit casts
  // it back to the whole struct to reach jump.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return. The jump lands in recodeFenced with the value 1,
// which takes its cleanup branch.
void recodeErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<RecodeErrors*>(info->err)->jump, 1); }

// `jpeg`'s quantised coefficients and tables, entropy-coded again: progressive with optimised
// tables, or baseline with the standard ones. Fenced: nothing with a destructor lives in this frame.
bool recodeFenced(const std::vector<uint8_t>& jpeg, bool progressive, unsigned char** out, unsigned long* outSize) {
  // Both structs start zeroed because the cleanup branch destroys both, even if creating the first
  // one fails. Destroying a struct that has no memory manager yet does nothing.
  jpeg_decompress_struct in{};
  jpeg_compress_struct outInfo{};
  RecodeErrors errors{};
  in.err = jpeg_std_error(&errors.pub);
  outInfo.err = in.err;
  // Set after jpeg_std_error, which fills in the default handler that would end the process.
  errors.pub.error_exit = recodeErrorExit;
  // Has to come before the first libjpeg call that can fail, or the handler would jump to a point
  // that was never set.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&outInfo);
    jpeg_destroy_decompress(&in);
    return false;
  }
  jpeg_create_decompress(&in);
  jpeg_create_compress(&outInfo);
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&in, TRUE);
  // The arrays belong to the decompressor, so it must stay alive until the compressor has written
  // them. That is why it is finished and destroyed second.
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_copy_critical_parameters(&in, &outInfo);
  // Copying the critical parameters resets the compressor to its defaults, so the coding choices
  // have to follow it and precede the writing.
  outInfo.optimize_coding = progressive ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&outInfo);
  // The pointer comes in null, so libjpeg allocates the buffer itself and leaves it to the caller
  // to free.
  jpeg_mem_dest(&outInfo, out, outSize);
  jpeg_write_coefficients(&outInfo, coefficients);
  jpeg_finish_compress(&outInfo);
  jpeg_finish_decompress(&in);
  jpeg_destroy_compress(&outInfo);
  jpeg_destroy_decompress(&in);
  return true;
}

std::vector<uint8_t> recoded(const std::vector<uint8_t>& jpeg, bool progressive) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool done = recodeFenced(jpeg, progressive, &out, &size);
  std::vector<uint8_t> bytes;
  // Copies the result out before the buffer goes. An empty vector stands for failure, which
  // callers assert against.
  if (done) bytes.assign(out, out + size);
  std::free(out);
  return bytes;
}

// Every band of a banded decode, joined; empty when the decode fails.
std::vector<uint8_t> bandedSamples(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> joined;
  const bool decoded = decodeJPEGBands(jpeg, {}, kAnySize, [&](const RasterImage& band, int, int) {
    for (int y = 0; y < band.height(); ++y) joined.insert(joined.end(), band.row(y), band.row(y) + band.rowSampleBytes());
  });
  // A decode can hand over some bands and fail later. Clearing them keeps part of a picture from
  // passing as a result.
  if (!decoded) joined.clear();
  return joined;
}

TEST(JPEGDecoder, StopsAtTheScanLimit) {
  const auto atLimit = decodeJPEG(testing::manyScanJPEG(64, 64, kMaxJPEGScans), {}, kAnySize);
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->width(), 64);
  // The limit is inclusive: exactly kMaxJPEGScans decodes, one more is refused.
  EXPECT_FALSE(decodeJPEG(testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1), {}, kAnySize));
}

TEST(JPEGDecoder, ACancelledTokenStopsTheDecode) {
  CancellationToken token;
  token.cancel();
  // Cancelling throws instead of returning no value, so a caller can tell it from a broken
  // picture.
  EXPECT_THROW(decodeJPEG(testing::manyScanJPEG(64, 64, 10), {}, kAnySize, &token), CancellationError);
}

// 500 scans that each revisit four million coefficients: a decode of a second or more, which a
// cancelled token must end within a fraction of that.
TEST(JPEGDecoder, CancellingDuringALongDecodeEndsItAtOnce) {
  const std::vector<uint8_t> jpeg = testing::manyScanJPEG(2000, 2000, kMaxJPEGScans);
  CancellationToken token;
  std::exception_ptr outcome;
  bool decoded = false;
  std::chrono::steady_clock::time_point ended;
  std::thread decoder([&] {
    // An exception leaving a thread's function would end the process, so it is carried to the test
    // thread. The time is taken after the try block to cover both outcomes, and the results are
    // read only after join().
    try {
      decoded = decodeJPEG(jpeg, {}, kAnySize, &token).has_value();
    } catch (...) {
      outcome = std::current_exception();
    }
    ended = std::chrono::steady_clock::now();
  });
  // Gives the decode time to get going. Were it to finish first, the test would prove nothing,
  // which the first assertion below reports.
  std::this_thread::sleep_for(100ms);
  // Taken before cancel(), so the measured delay cannot leave out any of the decoder's reaction
  // time.
  const auto cancelled = std::chrono::steady_clock::now();
  token.cancel();
  decoder.join();

  ASSERT_FALSE(decoded) << "the decode ended before it was cancelled";
  ASSERT_TRUE(outcome);
  EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
  EXPECT_LT(ended - cancelled, 500ms);
}

// Decoded in bands, a JPEG gives exactly the samples of the whole decode, band after band, with its
// layout and the profile it was given.
TEST(JPEGDecoder, BandsHoldExactlyThePixelsOfTheWholeDecode) {
  struct Case {
    const char* name;
    testing::JPEGRecipe recipe;
  };
  std::vector<Case> cases;
  testing::JPEGRecipe recipe;
  // Odd on purpose: with 4:2:0 sampling a coding unit covers 16 × 16 pixels, so 257 leaves a
  // single column in the last one and 173 leaves 13 rows.
  recipe.width = 257;
  recipe.height = 173;
  recipe.progressive = true;
  cases.push_back({"progressiveSubsampledOddSize", recipe});
  recipe = testing::JPEGRecipe();
  recipe.width = 200;
  recipe.height = 150;
  recipe.subsample420 = false;
  cases.push_back({"baseline444", recipe});
  // Keeps the 200 × 150 size and the sampling of the case above; only the colour changes. The
  // other cases start from a fresh recipe.
  recipe.color = testing::JPEGColor::gray;
  cases.push_back({"gray", recipe});
  recipe = testing::JPEGRecipe();
  recipe.color = testing::JPEGColor::cmyk;
  recipe.writeAdobe = true;
  cases.push_back({"adobeCMYK", recipe});
  recipe = testing::JPEGRecipe();
  recipe.width = 1;
  recipe.height = 1;
  cases.push_back({"onePixel", recipe});

  // Not a real ICC profile: the bytes only have to come back unchanged on every band.
  const std::vector<uint8_t> profile = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = testing::makeJPEG(c.recipe);
    const auto whole = decodeJPEG(jpeg, profile, kAnySize);
    ASSERT_TRUE(whole);
    std::vector<uint8_t> joined;
    int nextRow = 0;
    ASSERT_TRUE(decodeJPEGBands(jpeg, profile, kAnySize, [&](const RasterImage& band, int firstRow, int imageHeight) {
      // Bands must arrive in order, without gaps or overlaps, as each has to start where the one
      // before it ended.
      EXPECT_EQ(firstRow, nextRow);
      EXPECT_EQ(imageHeight, whole->height());
      RasterLayout expected = whole->layout();
      // Height is the only part of the layout in which a band may differ from the whole picture.
      expected.height = band.height();
      EXPECT_EQ(band.layout(), expected);
      EXPECT_EQ(band.iccProfile(), profile);
      for (int y = 0; y < band.height(); ++y) joined.insert(joined.end(), band.row(y), band.row(y) + band.rowSampleBytes());
      nextRow += band.height();
    }));
    EXPECT_EQ(nextRow, whole->height());
    EXPECT_TRUE(joined == std::vector<uint8_t>(whole->data().begin(), whole->data().end()));
  }
}

// The quality search decodes a baseline coding of each progressive candidate in its place: the
// same coefficients must give the same samples, whichever way they are entropy-coded.
TEST(JPEGDecoder, ProgressiveAndBaselineCodingsOfTheSameCoefficientsDecodeAlike) {
  struct Case {
    const char* name;
    int width;
    int height;
    testing::JPEGColor color;
    bool subsample420;
  };
  const Case cases[] = {
      {"subsampled420OddSize", 257, 173, testing::JPEGColor::rgb, true},
      {"fullChroma", 200, 150, testing::JPEGColor::rgb, false},
      {"fullChromaOddSize", 33, 17, testing::JPEGColor::rgb, false},
      {"grayOddSize", 41, 23, testing::JPEGColor::gray, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::JPEGRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.color = c.color;
    recipe.subsample420 = c.subsample420;
    recipe.quality = 75;
    const std::vector<uint8_t> source = testing::makeJPEG(recipe);
    // Both codings come from the same source, so they share its coefficients and tables, and a
    // difference in samples can only come from the decoding.
    const std::vector<uint8_t> progressive = recoded(source, true);
    const std::vector<uint8_t> baseline = recoded(source, false);
    ASSERT_FALSE(progressive.empty());
    ASSERT_FALSE(baseline.empty());
    // Identical files would make the comparison below meaningless.
    ASSERT_NE(progressive, baseline);

    const std::vector<uint8_t> fromProgressive = bandedSamples(progressive);
    ASSERT_FALSE(fromProgressive.empty());
    EXPECT_TRUE(bandedSamples(baseline) == fromProgressive);
    // Also ties the bands to the whole decode, so the two band results cannot agree on wrong
    // samples unnoticed.
    const auto whole = decodeJPEG(baseline, {}, kAnySize);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(std::vector<uint8_t>(whole->data().begin(), whole->data().end()) == fromProgressive);
  }
}

TEST(JPEGDecoder, BandsRefuseWhatTheWholeDecodeRefuses) {
  int bands = 0;
  const auto count = [&](const RasterImage&, int, int) { ++bands; };
  EXPECT_FALSE(decodeJPEGBands(testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1), {}, kAnySize, count));
  // The limit is 3071 pixels, one short of a 64 × 48 picture.
  EXPECT_FALSE(decodeJPEGBands(testing::makeJPEG(testing::JPEGRecipe()), {}, 64 * 48 - 1, count));
  EXPECT_FALSE(decodeJPEGBands(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}, {}, kAnySize, count));
  // A refusal has to come before the first band, or a consumer would already have acted on part of
  // a picture.
  EXPECT_EQ(bands, 0);
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(decodeJPEGBands(testing::manyScanJPEG(64, 64, 10), {}, kAnySize, count, &token), CancellationError);
}

// Scan data that ends before the picture does is a broken photo: the decode stops where the data
// ends instead of making up the rest, and says why.
TEST(JPEGDecoder, ScanDataEndingBeforeThePictureIsBroken) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    testing::JPEGRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.progressive = progressive;
    const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 3 / 4));
    // The end marker is put back so that the file still closes properly and only scan data is
    // missing.
    cut.insert(cut.end(), {0xFF, 0xD9});
    JPEGDecodeTarget target;
    EXPECT_FALSE(decodeJPEGInto(cut, {}, kAnySize, target));
    ASSERT_TRUE(target.failure);
    // libjpeg itself only warns about this and fills in the rest; the decoder has to treat the
    // warning as a failure and pass on its text.
    EXPECT_EQ(target.failure->text(), "libjpeg: Corrupt JPEG data: premature end of data segment");
    EXPECT_TRUE(bandedSamples(cut).empty());
  }
}

}  // namespace
}  // namespace orbisk
