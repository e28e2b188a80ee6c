// orbisk-encode on inputs it must refuse or survive: unsupported, damaged and hostile JPEGs,
// the input named as the output, and an output that cannot be written.
#include "encoder/encode_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encoder_harness.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk::testing {
namespace {

JPEGRecipe inputRecipe(int width, int height, JPEGColor color = JPEGColor::rgb, bool progressive = false) {
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.color = color;
  recipe.progressive = progressive;
  return recipe;
}

int lineCount(const std::vector<uint8_t>& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Runs the program on `input` (written to a fresh folder) at quality 85 and keeps what it wrote;
// then runs the tool's Main in-process on it too (under the sanitizers in the sanitized build).
struct Outcome {
  EncoderRun run;
  int inProcessStatus = -1;
  std::vector<uint8_t> output;
  std::vector<uint8_t> standardError;
  bool outputExists = false;
};

Outcome encode(const std::vector<uint8_t>& input) {
  TemporaryFolder folder;
  writeFile(folder / "in.jpg", input);
  Outcome outcome;
  outcome.run = runEncoder({(folder / "in.jpg").string(), (folder / "out.jpg").string(), "85"}, "/dev/null",
                           (folder / "stderr").string());
  outcome.outputExists = std::filesystem::exists(folder / "out.jpg");
  if (outcome.outputExists) outcome.output = readFile(folder / "out.jpg");
  outcome.standardError = readFile(folder / "stderr");
  outcome.inProcessStatus = runInProcess({(folder / "in.jpg").string(), (folder / "again.jpg").string(), "85"});
  return outcome;
}

// A baseline JPEG relabelled as 12-bit extended-sequential; this decoder refuses it in the header.
std::vector<uint8_t> twelveBit() {
  std::vector<uint8_t> jpeg = makeJPEG(inputRecipe(16, 16));
  const size_t frame = findMarker(jpeg, 0xC0);
  jpeg[frame + 1] = 0xC1;
  jpeg[frame + 4] = 12;
  return jpeg;
}

// ---------------------------------------------------------------------------------------------
// Unsupported JPEGs: status 3, the output created but nothing written to it.

struct UnsupportedCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

void PrintTo(const UnsupportedCase& c, std::ostream* os) { *os << c.name; }

class EncoderUnsupported : public ::testing::TestWithParam<UnsupportedCase> {};

TEST_P(EncoderUnsupported, ExitsThreeWithAnEmptyOutput) {
  const Outcome outcome = encode(GetParam().make());
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 3);
  EXPECT_EQ(outcome.inProcessStatus, 3);
  EXPECT_TRUE(outcome.outputExists);
  EXPECT_TRUE(outcome.output.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncoderUnsupported,
    ::testing::Values(UnsupportedCase{"CMYK", [] { return makeJPEG(inputRecipe(16, 16, JPEGColor::cmyk)); }},
                      UnsupportedCase{"YCCK", [] { return makeJPEG(inputRecipe(16, 16, JPEGColor::ycck)); }},
                      UnsupportedCase{"TwelveBit", twelveBit}),
    [](const ::testing::TestParamInfo<UnsupportedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged data the decoder works around: a complete output, but status 2 and nothing printed.

// The length of the first scan's entropy-coded data.
size_t firstScanLength(const std::vector<uint8_t>& jpeg) {
  const size_t scan = findMarker(jpeg, 0xDA);
  const size_t data = scan + 2 + (static_cast<size_t>(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
  size_t end = data;
  while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
  return end - data;
}

TEST(EncoderDamaged, TruncatedJPEGGivesACompleteOutputAndStatusTwo) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::vector<uint8_t> whole = makeJPEG(inputRecipe(256, 192, JPEGColor::rgb, progressive));
    // Cut inside entropy-coded data: a cut inside a later header segment is a fatal error instead.
    const Outcome outcome = encode(cutInFirstScan(whole, firstScanLength(whole) / 2));
    ASSERT_TRUE(outcome.run.exited);
    EXPECT_EQ(outcome.run.status, 2);
    EXPECT_EQ(outcome.inProcessStatus, 2);
    EXPECT_TRUE(outcome.standardError.empty()) << std::string(outcome.standardError.begin(), outcome.standardError.end());
    const DecodedJPEG decoded = decodeJPEG(outcome.output);
    EXPECT_EQ(decoded.width, 256);
    EXPECT_EQ(decoded.height, 192);
  }
}

TEST(EncoderDamaged, CorruptScanDataGivesStatusTwo) {
  std::vector<uint8_t> jpeg = makeJPEG(inputRecipe(64, 48));
  // An unexpected restart marker in the middle of the scan.
  const size_t middle = (findMarker(jpeg, 0xDA) + jpeg.size()) / 2;
  jpeg[middle] = 0xFF;
  jpeg[middle + 1] = 0xD3;
  const Outcome outcome = encode(jpeg);
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 2);
  EXPECT_EQ(outcome.inProcessStatus, 2);
  EXPECT_EQ(decodeJPEG(outcome.output).height, 48);
}

// ---------------------------------------------------------------------------------------------
// Hostile or broken files: status 2 (4 for a picture too large to hold), no crash, no long run.
// A fatal error prints one line.

struct HostileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  int messageLines;  // 1: the library's fatal message; 0: only warnings
  int status = 2;    // 4: the claimed picture needs more memory than the tool may use
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class EncoderHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(EncoderHostile, ExitsWithADataStatus) {
  const Outcome outcome = encode(GetParam().make());
  ASSERT_TRUE(outcome.run.exited) << "ended by signal " << outcome.run.status;
  EXPECT_EQ(outcome.run.status, GetParam().status);
  EXPECT_EQ(outcome.inProcessStatus, GetParam().status);
  EXPECT_EQ(lineCount(outcome.standardError), GetParam().messageLines)
      << std::string(outcome.standardError.begin(), outcome.standardError.end());
}

std::vector<uint8_t> withoutEndMarker() {
  std::vector<uint8_t> jpeg = makeJPEG(inputRecipe(32, 32));
  jpeg.resize(jpeg.size() - 2);
  return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncoderHostile,
    ::testing::Values(
        HostileCase{"Empty", [] { return std::vector<uint8_t>{}; }, 1},
        HostileCase{"NotAJPEG", [] { return std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0}; }, 1},
        HostileCase{"StartMarkerOnly", [] { return std::vector<uint8_t>{0xFF, 0xD8}; }, 1},
        HostileCase{"NoScan",
                    [] {
                      const std::vector<uint8_t> jpeg = makeJPEG(inputRecipe(32, 32));
                      return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(findMarker(jpeg, 0xDA)));
                    },
                    1},
        HostileCase{"NoScanData", [] { return cutInFirstScan(makeJPEG(inputRecipe(32, 32)), 0); }, 0},
        HostileCase{"ZeroWidth", [] { return withFrameSize(makeJPEG(inputRecipe(32, 32)), 0, 32); }, 1},
        // A few hundred bytes claiming the largest picture: refused before any row is decoded.
        HostileCase{"HugeBaselineWithoutData",
                    [] { return cutInFirstScan(withFrameSize(makeJPEG(inputRecipe(16, 16)), 65500, 65500), 20); }, 1,
                    4},
        HostileCase{"HugeProgressiveWithoutData",
                    [] {
                      return cutInFirstScan(
                          withFrameSize(makeJPEG(inputRecipe(16, 16, JPEGColor::rgb, true)), 65500, 65500), 20);
                    },
                    1, 4},
        HostileCase{"MissingEndMarker", withoutEndMarker, 0}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The limits that bound a run are the library's memory limit and a scan count.
TEST(EncoderLimits, MoreScansThanAllowedIsADataError) {
  TemporaryFolder folder;
  // The standard progression has 10 scans for a colour picture.
  writeFile(folder / "in.jpg", makeJPEG(inputRecipe(32, 32, JPEGColor::rgb, true)));
  const std::string in = (folder / "in.jpg").string(), out = (folder / "out.jpg").string();
  EXPECT_EQ(runInProcess({in, out, "85"}, {.maxScans = 9}), encode::kDataError);
  EXPECT_EQ(runInProcess({in, out, "85"}, {.maxScans = 10}), encode::kWritten);
}

TEST(EncoderLimits, APictureNeedingMoreMemoryThanAllowedIsTooLarge) {
  TemporaryFolder folder;
  writeFile(folder / "in.jpg", makeJPEG(inputRecipe(512, 512)));
  writeFile(folder / "progressive.jpg", makeJPEG(inputRecipe(512, 512, JPEGColor::rgb, true)));
  writeFile(folder / "raw", std::vector<uint8_t>(512 * 512 * 3, 128));
  const std::string in = (folder / "in.jpg").string(), raw = (folder / "raw").string(), out = (folder / "out.jpg").string();
  const std::string progressive = (folder / "progressive.jpg").string();
  // The encoder keeps every coefficient: about 1.5 MB for 512 x 512 RGB.
  const encode::Limits small{.minMemory = 1 << 20, .maxMemory = 1 << 20};
  EXPECT_EQ(runInProcess({in, out, "85"}, small), encode::kTooLarge);
  EXPECT_EQ(runInProcess({progressive, out, "85"}, small), encode::kTooLarge);
  EXPECT_EQ(runInProcess({raw, out, "85", "--rgb", "512", "512"}, small), encode::kTooLarge);
  const encode::Limits enough{.minMemory = 1 << 20, .maxMemory = 8 << 20};
  EXPECT_EQ(runInProcess({in, out, "85"}, enough), encode::kWritten);
  EXPECT_EQ(runInProcess({progressive, out, "85"}, enough), encode::kWritten);
}

TEST(EncoderLimits, TheMemoryLimitIsSizedFromThePictureWithinItsBounds) {
  const encode::Limits limits{.minMemory = size_t{1} << 30, .maxMemory = size_t{4} << 30};
  constexpr size_t kOverhead = size_t{64} << 20;
  // 512 bytes a block of each component: its coefficients and the encoder's symbols for them.
  const struct {
    encode::ImageLayout layout;
    size_t expected;
  } cases[] = {
      {{4032, 3024, 3}, size_t{1} << 30},                                       // a phone photo: the floor
      {{8000, 8000, 3}, size_t{1000} * 1000 * 3 * 512 + kOverhead},             // 1.5 GB
      {{8000, 8000, 1}, size_t{1} << 30},                                       // gray needs a third
      {{8001, 8001, 3}, size_t{1001} * 1001 * 3 * 512 + kOverhead},             // partial blocks count whole
      {{16000, 16000, 3}, size_t{4} << 30},                                     // capped by the budget
      {{65500, 65500, 3}, size_t{4} << 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode::memoryLimitFor(c.layout, limits), c.expected) << c.layout.width << " x " << c.layout.height;
  }
}

TEST(EncoderLimits, ARealRunMayUseAQuarterOfTheMachinesMemoryWithinTheJPEGLimit) {
  const encode::Limits limits = encode::machineLimits();
  const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE));
  EXPECT_EQ(limits.minMemory, size_t{1} << 30);
  EXPECT_EQ(limits.maxMemory, std::clamp<uint64_t>(physical / 4, limits.minMemory, uint64_t(kMaxJPEGMemory)));
  // What a colour picture of the most pixels the application decodes (2^28) may need at most is
  // more than any JPEG library of Orbisk may spend: such a picture gets the JPEG limit.
  EXPECT_EQ(encode::memoryLimitFor({16384, 16384, 3}, {.minMemory = 0, .maxMemory = size_t(kMaxJPEGMemory)}),
            size_t(kMaxJPEGMemory));
}

// ---------------------------------------------------------------------------------------------
// OUTPUT naming the input file: refused before the output is opened, so the photo survives.

struct SameFileCase {
  const char* name;
  bool raw;
  // Makes the OUTPUT path for an input at `input` inside `folder`.
  std::function<std::filesystem::path(const std::filesystem::path& folder, const std::filesystem::path& input)> output;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class EncoderSameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(EncoderSameFile, RefusedAndTheInputIsIntact) {
  const SameFileCase& c = GetParam();
  TemporaryFolder folder;
  const std::filesystem::path input = folder / "photo";
  const std::vector<uint8_t> bytes = c.raw ? syntheticPixels(4, 2, 3, 1) : makeJPEG(inputRecipe(16, 16));
  writeFile(input, bytes);
  const std::filesystem::path output = c.output(folder.path(), input);
  std::vector<std::string> arguments = {input.string(), output.string(), "85"};
  if (c.raw) arguments.insert(arguments.end(), {"--rgb", "4", "2"});
  const EncoderRun run = runEncoder(arguments);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(input), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EncoderSameFile,
    ::testing::Values(
        SameFileCase{"SamePath", false, [](const auto&, const auto& input) { return input; }},
        SameFileCase{"SamePathRaw", true, [](const auto&, const auto& input) { return input; }},
        SameFileCase{"DotPath", false, [](const auto& folder, const auto&) { return folder / "." / "photo"; }},
        SameFileCase{"HardLink", false,
                     [](const auto& folder, const auto& input) {
                       std::filesystem::create_hard_link(input, folder / "link");
                       return folder / "link";
                     }},
        SameFileCase{"SymbolicLink", true,
                     [](const auto& folder, const auto& input) {
                       std::filesystem::create_symlink(input, folder / "link");
                       return folder / "link";
                     }}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// An output that cannot take the bytes.

TEST(EncoderOutput, WriteFailureIsADataError) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  TemporaryFolder folder;
  writeFile(folder / "in.jpg", makeJPEG(inputRecipe(64, 48)));
  writeFile(folder / "raw", syntheticPixels(4, 2, 3, 1));
  EXPECT_EQ(runEncoder({(folder / "in.jpg").string(), "/dev/full", "85"}).status, 2);
  EXPECT_EQ(runEncoder({(folder / "raw").string(), "/dev/full", "85", "--rgb", "4", "2"}).status, 2);
}

}  // namespace
}  // namespace orbisk::testing
