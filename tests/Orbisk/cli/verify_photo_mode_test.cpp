/*
 * Runs the executable with `--verify-photo` and judges it by its exit status, its one line of JSON
 * or its error text, and the files it leaves. The fixture supplies a small generated JPEG and the
 * path of an output folder that it does not create itself. Two parameterised suites build on that
 * fixture and append further words to the same command: one checks which compression is chosen,
 * the other how the enhancement numbers are read. The second first overwrites the fixture's photo
 * with a noisy one under the same path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/jpeg_fixtures.h"
#include "support/json_reading.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::TemporaryFolder;
using testing::runProgram;

const std::string kUsage = "Usage: --verify-photo INPUT OUTPUT_FOLDER [lossless | NOISE SHARPEN [auto]]\n";

using testing::escapedSlashes;
using testing::integerValue;
using testing::textValue;

class VerifyPhoto : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, and the two paths below are made from
  // this folder, so it has to stay first.
  TemporaryFolder folder;
  fs::path photo = folder / "IMG_0001.jpg";
  fs::path out = folder / "out";

  void SetUp() override {
    testing::JPEGRecipe recipe;
    // These dimensions come back in the JSON, where the pattern in
    // SmartPrintsTheResultWithSortedKeys expects 160 and 120 literally.
    recipe.width = 160;
    recipe.height = 120;
    recipe.quality = 97;
    recipe.markers = {{0xE1, testing::exifWithOrientation(1)}};
    testing::writeFile(photo, testing::makeJPEG(recipe));
  }

  size_t filesInOut() const {
    // A run that fails may not have made the folder, and iterating over a missing one throws, so
    // it counts as empty.
    if (!fs::exists(out)) return 0;
    size_t count = 0;
    // The bool adds 0 or 1, which leaves subfolders out of the count.
    for (const auto& entry : fs::recursive_directory_iterator(out)) count += entry.is_regular_file();
    return count;
  }
};

TEST_F(VerifyPhoto, TooFewArgumentsPrintTheUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--verify-photo"}, std::vector<std::string>{"--verify-photo", photo.string()}}) {
    const ProgramRun run = runProgram(kExecutable, arguments);
    EXPECT_TRUE(run.exited);
    // A failed photo also ends with status 1 in this mode, so the usage text is what tells the two
    // apart.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, kUsage);
    EXPECT_EQ(run.standardOutput, "");
  }
}

TEST_F(VerifyPhoto, SmartPrintsTheResultWithSortedKeys) {
  const ProgramRun run = runProgram(kExecutable, {"--verify-photo", photo.string(), out.string()});
  ASSERT_EQ(run.status, 0) << run.standardError;
  const std::string& json = run.standardOutput;
  // The pattern covers the whole line, so a further key, another order or a space after a colon
  // fails. savedPercent may be negative or carry an exponent.
  EXPECT_TRUE(std::regex_match(json, std::regex(R"(\{"after":\d+,"before":\d+,"height":120,"input":"[^"]+",)"
                                                R"("method":"[^"]+","output":"[^"]+","savedPercent":[-0-9.eE+]+,)"
                                                R"("width":160\}\n)")))
      << json;
  EXPECT_EQ(textValue(json, "input"), escapedSlashes(photo.string()));
  EXPECT_EQ(textValue(json, "output"), escapedSlashes((out / "IMG_0001.jpg").string()));
  EXPECT_EQ(integerValue(json, "before"), static_cast<long long>(fs::file_size(photo)));
  EXPECT_EQ(integerValue(json, "after"), static_cast<long long>(fs::file_size(out / "IMG_0001.jpg")));
  const std::string method = textValue(json, "method");
  EXPECT_TRUE(method == "Smart compression" || method == "Lossless optimization") << method;
}

struct ModeCase {
  std::vector<std::string> extra;
  std::vector<std::string> methods;  // any of these
};

// VerifyPhoto already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class VerifyPhotoModes : public VerifyPhoto, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VerifyPhotoModes, ChoosesCompressionFromTheArguments) {
  std::vector<std::string> arguments = {"--verify-photo", photo.string(), out.string()};
  arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
  const ProgramRun run = runProgram(kExecutable, arguments);
  ASSERT_EQ(run.status, 0) << run.standardError;
  const std::string method = textValue(run.standardOutput, "method");
  const auto& allowed = GetParam().methods;
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), method), allowed.end()) << method;
}

// Neither list contains an enhancement text, so a case that reported noise reduction or sharpening
// would fail.
const std::vector<std::string> kLosslessMethods = {"Lossless optimization", "No lossless saving available"};
const std::vector<std::string> kSmartMethods = {"Smart compression", "Lossless optimization",
                                                "Kept original at this quality setting"};

// The space in " 0.2" matters: C's strtod would skip it, but here the word does not count as a
// number.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyPhotoModes,
                         ::testing::Values(ModeCase{{"lossless"}, kLosslessMethods},
                                           // "lossless" is not a number, so no enhancements either
                                           ModeCase{{"lossless", "0.3", "0.2"}, kLosslessMethods},
                                           // NOISE without SHARPEN is ignored
                                           ModeCase{{"0.3"}, kSmartMethods},
                                           // not numbers: no enhancements
                                           ModeCase{{"0.3", " 0.2"}, kSmartMethods},
                                           ModeCase{{"0x", "0"}, kSmartMethods},
                                           ModeCase{{"Lossless"}, kSmartMethods}));

// How NOISE SHARPEN [auto] are read, seen in the method line of the result. The photo is flat grey
// with clear noise, so that automatic noise reduction has an estimate to report.
struct EnhancementCase {
  std::vector<std::string> extra;
  std::string method;  // a regular expression the whole method must match
};

class VerifyPhotoEnhancements : public VerifyPhoto, public ::testing::WithParamInterface<EnhancementCase> {};

TEST_P(VerifyPhotoEnhancements, ParsesNoiseSharpenAndAuto) {
  // The fixed seed gives the cases of one build the same picture, so they differ just in their
  // arguments.
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 8.0);
  std::vector<uint8_t> pixels(256 * 192 * 3);
  // With a deviation of 8 around 128 the limits lie about 16 deviations away; the clamp is there
  // so that the conversion to a byte cannot wrap.
  for (uint8_t& sample : pixels) sample = static_cast<uint8_t>(std::clamp(std::lround(128 + noise(random)), 0L, 255L));
  testing::JPEGRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  // A lower quality would quantise part of the noise away before the program could measure it.
  recipe.quality = 100;
  testing::writeFile(photo, testing::makeJPEG(recipe, pixels));

  std::vector<std::string> arguments = {"--verify-photo", photo.string(), out.string()};
  // Three fixed words stand in front, so "auto" after two numbers is the sixth. A seventh word
  // behind it switches it off, as the case with "extra" shows.
  arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
  const ProgramRun run = runProgram(kExecutable, arguments);
  ASSERT_EQ(run.status, 0) << run.standardError;
  const std::string method = textValue(run.standardOutput, "method");
  EXPECT_TRUE(std::regex_match(method, std::regex(GetParam().method))) << method;
}

// The suggestion has to be at least 1%, because its first digit cannot be 0, while the applied
// share may be 0%. The exact estimate is left open.
const std::string kAuto = "Auto noise: suggested [1-9][0-9]*% \u00b7 applied [0-9]+% ";
// The bare alternatives work because regex_match applies each to the whole text; joined to other
// text they would need parentheses.
const std::string kUnenhanced = "Smart compression|Lossless optimization|Kept original at this quality setting";

// A strength of 0 drops its part from the text: 1.5 and -1 leave just "Noise reduction 100%". That
// differs from a word that is no number: "nan" still lets "Sharpening 20%" through, whereas "0.2 "
// discards both values.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyPhotoEnhancements,
    ::testing::Values(
        EnhancementCase{{"0.3", "0.2", "auto"}, kAuto + "\\(max 30%\\) \u00b7 Sharpening 20%"},
        // clamped to 1 and 0 by the options
        EnhancementCase{{"1.5", "-1", "auto"}, "(Smart compression \u00b7 )?" + kAuto + "\\(max 100%\\)"},
        EnhancementCase{{"1.5", "-1"}, "Noise reduction 100%"},
        // auto counts only as the sixth argument
        EnhancementCase{{"0.3", "0.2", "auto", "extra"}, "Noise reduction 30% \u00b7 Sharpening 20%"},
        EnhancementCase{{"0.3", "0.2", "Auto"}, "Noise reduction 30% \u00b7 Sharpening 20%"},
        // numbers that are not finite become 0; sign and exponent are C notation
        EnhancementCase{{"nan", "+2e-1"}, "Sharpening 20%"},
        EnhancementCase{{"1e999", "0.2"}, "Sharpening 20%"},
        // not numbers: no enhancements at all
        EnhancementCase{{"0.3", "0.2 "}, kUnenhanced},
        EnhancementCase{{"", "0.2"}, kUnenhanced},
        EnhancementCase{{"0,3", "0.2"}, kUnenhanced}));

TEST_F(VerifyPhoto, FailuresPrintTheDescriptionAndWriteNothing) {
  // The name ends in .jpg but the content is no JPEG, so the refusal has to come from reading the
  // bytes.
  testing::writeFile(folder / "fake.jpg", {0x89, 'P', 'N', 'G', 13, 10, 26, 10});
  const ProgramRun run = runProgram(kExecutable, {"--verify-photo", (folder / "fake.jpg").string(), out.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardError, "This file is not a complete, readable JPEG.\n");
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(filesInOut(), 0u);
}

TEST_F(VerifyPhoto, EnhancementArgumentsEnhanceThePhoto) {
  const ProgramRun run = runProgram(kExecutable, {"--verify-photo", photo.string(), out.string(), "0", "0.2"});
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(textValue(run.standardOutput, "method"), "Sharpening 20%");
  EXPECT_EQ(textValue(run.standardOutput, "output"), escapedSlashes((out / "IMG_0001.jpg").string()));
  EXPECT_EQ(filesInOut(), 1u);

  const ProgramRun both = runProgram(kExecutable, {"--verify-photo", photo.string(), out.string(), "0.3", "0.2"});
  ASSERT_EQ(both.status, 0) << both.standardError;
  EXPECT_EQ(textValue(both.standardOutput, "method"), "Noise reduction 30% \u00b7 Sharpening 20%");
  // The second run writes to the same folder and must not replace the first result, hence two
  // files from one photo name.
  EXPECT_EQ(filesInOut(), 2u);
}

TEST_F(VerifyPhoto, RelativePathsAreTakenFromTheCurrentFolder) {
  // runProgram inherits this process's working folder, so name the photo relative to it.
  const fs::path relative = fs::relative(photo, fs::current_path());
  const ProgramRun run = runProgram(kExecutable, {"--verify-photo", relative.string(), out.string()});
  ASSERT_EQ(run.status, 0) << run.standardError;
  // The path is joined but not simplified, so ".." parts in the relative path are expected in the
  // output too.
  EXPECT_EQ(textValue(run.standardOutput, "input"), escapedSlashes((fs::current_path() / relative).string()));
}

}  // namespace
}  // namespace orbisk
