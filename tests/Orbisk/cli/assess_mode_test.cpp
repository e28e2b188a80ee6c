// Golden tests of "--assess": the built program runs as a child on photos made here.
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
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::runProgram;
using testing::TemporaryFolder;

// A flat grey picture with Gaussian noise of `sigma` code values, stored at quality 100.
std::vector<uint8_t> noisyJPEG(int width, int height, double sigma) {
  // The fixed seed repeats the same noise on every run, so the estimate tested below does not vary
  // from run to run.
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  // Each colour sample gets noise of its own around mid grey. The clamp comes before the narrowing
  // to a byte, where a value such as 258 would otherwise wrap round to 2.
  for (uint8_t& sample : pixels) sample = static_cast<uint8_t>(std::clamp(std::lround(128 + noise(random)), 0L, 255L));
  testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 100;
  // Colour is stored at full resolution, so its noise is not averaged over neighbouring pixels.
  recipe.subsample420 = false;
  return testing::makeJPEG(recipe, pixels);
}

// A photo too small to sample is not an error: the program exits with 0, and sigma is null rather
// than 0, which would read as a photo without noise.
TEST(AssessMode, TinyPhotoCannotBeJudged) {
  TemporaryFolder folder;
  testing::JPEGRecipe recipe;
  recipe.width = 32;
  recipe.height = 32;
  testing::writeFile(folder / "tiny.jpg", testing::makeJPEG(recipe));
  const ProgramRun run = runProgram(kExecutable, {"--assess", (folder / "tiny.jpg").string()});
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "{\"sampledPatches\":0,\"sigma\":null,\"suggestedPercent\":0,\"usablePatches\":0}\n");
  EXPECT_EQ(run.standardError, "");
}

TEST(AssessMode, NoisyPhotoPrintsItsEstimateAndSuggestion) {
  TemporaryFolder folder;
  testing::writeFile(folder / "noisy.jpg", noisyJPEG(512, 384, 8.0));
  // Named relative to the current folder, which the child inherits.
  const fs::path relative = fs::relative(folder / "noisy.jpg", fs::current_path());
  const ProgramRun run = runProgram(kExecutable, {"--assess", relative.string()});
  ASSERT_EQ(run.status, 0) << run.standardError;
  std::smatch match;
  // The whole output has to match, so an extra line, another order of the keys or a null sigma
  // fails here, before the numbers are read.
  ASSERT_TRUE(std::regex_match(run.standardOutput, match,
                               std::regex(R"(\{"sampledPatches":(\d+),"sigma":([-0-9.eE+]+),)"
                                          R"("suggestedPercent":([-0-9.eE+]+),"usablePatches":(\d+)\}\n)")))
      << run.standardOutput;
  EXPECT_EQ(std::stoi(match[1]), 64);
  const double sigma = std::stod(match[2]);
  // The noise put in was 8. The estimate only has to land between 4 and 10.
  EXPECT_GT(sigma, 4.0);
  EXPECT_LT(sigma, 10.0);
  // The suggestion as a percentage, not rounded.
  const double suggested = std::clamp(std::floor(sigma - 1.5) / 20.0, 0.0, 0.8) * 100;
  // Worked out from the printed sigma: 7.6 less 1.5 is 6.1, rounded down to 6, and 6 / 20 gives 30
  // percent. Within the bounds above the result runs from 10 to 40, so neither end of the clamp is
  // reached.
  EXPECT_DOUBLE_EQ(std::stod(match[3]), suggested);
  EXPECT_GT(std::stoi(match[4]), 0);
}

// One input that must be refused. The name serves both as the file's name and as the trace shown
// when a check fails.
struct FailureCase {
  const char* name;
  std::vector<uint8_t> bytes;  // empty: no file at all
  std::string error;
};

TEST(AssessMode, FailuresPrintTheDescriptionOnly) {
  TemporaryFolder folder;
  std::vector<uint8_t> withTrailer = testing::makeJPEG({});
  const std::vector<uint8_t> second = testing::makeJPEG({});
  // Two complete JPEGs end to end: the first is readable by itself, so the refusal must come from
  // what follows it.
  withTrailer.insert(withTrailer.end(), second.begin(), second.end());
  const FailureCase cases[] = {
      {"missing", {}, "This file is not a complete, readable JPEG."},
      {"notAPhoto", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "This file is not a complete, readable JPEG."},
      {"twoPictures", withTrailer, "Enhancements are unavailable for multi-image / HDR gain-map JPEGs."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / (std::string(c.name) + ".jpg");
    if (!c.bytes.empty()) testing::writeFile(path, c.bytes);
    const ProgramRun run = runProgram(kExecutable, {"--assess", path.string()});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // Nothing goes to standard output on failure, so a reader of the JSON never gets half a line.
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError, c.error + "\n");
  }
}

}  // namespace
}  // namespace orbisk
