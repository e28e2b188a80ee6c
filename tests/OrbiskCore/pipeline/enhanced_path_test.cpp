/*
 * Runs the enhancement of photos from end to end, mostly on small generated pictures. A test
 * places a photo on disk, and run() builds the job, lets encodeEnhanced() produce the new encoding
 * and hands that to JPEGOptimizer::saveEncoding(); the test then checks the result, the files
 * around the photo and the temporary folder. The parameterised suite swaps the encoder for shell
 * scripts that log each call, which makes the order of tried qualities visible. TMPDIR belongs to
 * the whole process, so the fixture redirects it before each test and restores it afterwards.
 */
#include "OrbiskCore/pipeline/enhanced_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/pipeline/jpeg_optimizer.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/heic_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_checks.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::JPEGColor;
using testing::JPEGRecipe;
using testing::TemporaryFolder;
using testing::makeJPEG;
using testing::readFile;
using testing::shellWord;
using testing::writeExecutable;
using testing::writeFile;
using testing::filesBelow;
using testing::metadataSegments;
using testing::smoothPixels;

const fs::path kEncoder = kToolsDir / "orbisk-encode";
const char* const kDot = " \u00b7 ";

// Makes a smooth picture without chroma subsampling and with two metadata segments, so that tests
// can check they reach the saved file. CMYK takes the picture makeJPEG() draws by itself, since
// the smooth pixels are made here with one or three components only.
std::vector<uint8_t> photoJPEG(int quality, JPEGColor color = JPEGColor::rgb, int width = 160, int height = 120) {
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = quality;
  recipe.color = color;
  recipe.subsample420 = false;
  recipe.markers = {{0xE1, testing::exifWithOrientation(6)}, {0xFE, {'o', 'r', 'b', 'i', 's', 'k'}}};
  if (color == JPEGColor::cmyk) return makeJPEG(recipe);
  return makeJPEG(recipe, smoothPixels(width, height, color == JPEGColor::gray ? 1 : 3));
}

// A photo with fine texture everywhere, which costs bytes at every quality, written as compactly
// as libjpeg can: progressive with optimised tables and 4:2:0 chroma.
std::vector<uint8_t> compactTexturedPhotoJPEG(int quality) {
  JPEGRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  recipe.quality = quality;
  recipe.progressive = true;
  recipe.markers = {{0xE1, testing::exifWithOrientation(6)}, {0xFE, {'o', 'r', 'b', 'i', 's', 'k'}}};
  return makeJPEG(recipe);
}

// Every test runs with its own temporary folder, so what the path leaves there can be seen.
class EnhancedPath : public ::testing::Test {
 protected:
  // Made before TMPDIR points at `temporary`, so they are not inside it.
  TemporaryFolder photos;
  // Holds the scripts and their logs. They stay out of `photos` and `temporary`, because tests
  // compare the full file list of the one and expect the other to be empty.
  TemporaryFolder tools;
  TemporaryFolder temporary;
  CancellationToken token;
  std::string savedTMPDIR;
  bool hadTMPDIR = false;

  // Remembers whether TMPDIR was set at all, not just its text, so that TearDown() can tell an
  // unset variable from an empty one. The value is copied into a string first, as the pointer from
  // getenv() may not survive the setenv() below.
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) {
      hadTMPDIR = true;
      savedTMPDIR = value;
    }
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
  }
  // Runs before the fixture's members are destroyed, so TMPDIR no longer names the temporary
  // folder by the time that folder goes away.
  void TearDown() override {
    if (hadTMPDIR) {
      ::setenv("TMPDIR", savedTMPDIR.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // The name doubles as the file name below `photos` and as the second field of the input, so
  // saved copies can be expected under the same name.
  InputFile place(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeFile(photos / name, bytes);
    return InputFile{photos / name, name};
  }

  static OptimizationOptions options(OutputMode output, EnhancementOptions enhancements) {
    return OptimizationOptions{CompressionMode::smart, output, std::nullopt, enhancements};
  }

  // The path as the optimizer calls it, for a photo already on disk.
  OptimizationResult run(const InputFile& input, const OptimizationOptions& working,
                         const std::optional<std::string>& noiseNote = std::nullopt,
                         const std::optional<fs::path>& encoder = kEncoder) {
    // The file is read anew on each call, so a second run on the same input sees whatever the
    // first one left at that path.
    const auto original = std::make_shared<const std::vector<uint8_t>>(readFile(input.path));
    const auto source = ImageSource::fromBytes(original);
    const auto properties = source->properties();
    // Anything that is not a JPEG is treated as HEIC, so tests must place one of these two. No
    // decoded picture is supplied; the path has to get the pixels from the source.
    PhotoJob photo{.input = input,
                   .source = *source,
                   .kind = source->type() == ImageType::jpeg ? PhotoKind::jpeg : PhotoKind::heic,
                   .width = properties->pixelWidth,
                   .height = properties->pixelHeight,
                   .image = *original,
                   .options = working,
                   .noiseNote = noiseNote,
                   .decodedImage = std::nullopt,
                   .concurrentEncodes = 1};
    // The encoding is finished before saving begins. When encodeEnhanced() throws, saveEncoding()
    // is not reached, which is why the failure tests below expect the photo folder to hold nothing
    // but the original.
    return JPEGOptimizer::saveEncoding(photo, encodeEnhanced(photo, encoder, token), token);
  }

  void expectNoPixelFolderLeft() {
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }
};

TEST_F(EnhancedPath, RealPhotosAreDenoisedAndSharpenedAndKeepTheirMetadata) {
  for (const char* name : {"FreshFlower.jpg", "GreenMeadow.jpg"}) {
    const fs::path photo = fs::path("/usr/share/backgrounds/mate/nature") / name;
    // GTEST_SKIP() returns from the whole test, not just from this pass, so one absent photo also
    // ends the check of those after it.
    if (!fs::exists(photo)) GTEST_SKIP() << "mate-backgrounds is not installed";
    SCOPED_TRACE(name);
    const auto original = readFile(photo);
    const InputFile input = place(name, original);
    // Strengths are fractions, noise reduction first and sharpening second: 0.2 and 0.3 come back
    // in the message as 20% and 30%.
    const auto result = run(input, options(OutputMode::copies, {0.2, 0.3, false}));

    EXPECT_EQ(result.status(), ResultStatus::enhanced);
    EXPECT_EQ(result.message(), std::string("Noise reduction 20%") + kDot + "Sharpening 30%");
    // Must be an ASSERT: the next line dereferences the output path, which is an optional.
    ASSERT_EQ(result.output(), photos / "Orbisk Optimized" / name);
    const auto saved = readFile(*result.output());
    EXPECT_EQ(result.outputBytes(), static_cast<int64_t>(saved.size()));
    EXPECT_EQ(result.originalBytes(), static_cast<int64_t>(original.size()));
    const auto decoded = testing::decodeJPEG(saved);
    EXPECT_EQ(decoded.width, result.width());
    EXPECT_EQ(decoded.height, result.height());
    EXPECT_EQ(metadataSegments(saved), metadataSegments(original));
    // The picture changed: it is not the original's pixels any more.
    EXPECT_NE(decoded.pixels, testing::decodeJPEG(original).pixels);
    // Copies mode has to leave the input as it was, so the placed file is compared with the
    // installed photo it came from.
    EXPECT_EQ(readFile(photo), readFile(input.path));
    expectNoPixelFolderLeft();
  }
}

TEST_F(EnhancedPath, AJPEGThatGrewIsSavedAsACopyInReplaceMode) {
  // A strongly compressed original: any 4:4:4 encoding of its sharpened picture at 72 or more is
  // larger.
  const auto original = compactTexturedPhotoJPEG(30);
  const InputFile input = place("IMG_0002.jpg", original);
  const auto result = run(input, options(OutputMode::replace, {0, 0.3, false}));

  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  // The premise of this test: the note about the copy and the kept original are expected only
  // because the new file is the larger one.
  EXPECT_GT(result.outputBytes(), result.originalBytes());
  EXPECT_EQ(result.message(), std::string("Sharpening 30%") + kDot + "Saved a copy; original kept");
  EXPECT_EQ(result.output(), photos / "Orbisk Optimized" / "IMG_0002.jpg");
  EXPECT_EQ(readFile(input.path), original);
  // The complete list also shows that no backup folder was made, as nothing was replaced.
  EXPECT_EQ(filesBelow(photos.path()), (std::vector<std::string>{"IMG_0002.jpg", "Orbisk Optimized/IMG_0002.jpg"}));

  // In copies mode the copy is what was asked for: no note.
  const auto copied = run(input, options(OutputMode::copies, {0, 0.3, false}));
  EXPECT_EQ(copied.message(), "Sharpening 30%");
  // The copy from the first run still holds the plain name, so this one gets a number instead of
  // overwriting it.
  EXPECT_EQ(copied.output(), photos / "Orbisk Optimized" / "IMG_0002 (2).jpg");
  expectNoPixelFolderLeft();
}

TEST_F(EnhancedPath, ASmallerJPEGReplacesTheOriginalAfterABackup) {
  const auto original = photoJPEG(5);
  const InputFile input = place("IMG_0003.jpg", original);
  const auto result = run(input, options(OutputMode::replace, {0, 0.2, false}));
  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  // The counterpart of the test above: with a smaller result, replace mode writes over the input
  // and adds no note to the message.
  EXPECT_LT(result.outputBytes(), result.originalBytes());
  EXPECT_EQ(result.message(), "Sharpening 20%");
  EXPECT_EQ(result.output(), input.path);
  std::vector<fs::path> backups;
  // The iterator throws if the backup folder does not exist, so a missing backup fails the test
  // here. The count is then asserted before the first entry is used.
  for (const auto& entry : fs::directory_iterator(photos / ".Orbisk Backups")) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readFile(backups[0]), original);
  // The input path now holds the new encoding, so from here on the original is known only from the
  // bytes kept in memory.
  const auto saved = readFile(input.path);
  EXPECT_EQ(static_cast<int64_t>(saved.size()), result.outputBytes());
  EXPECT_EQ(metadataSegments(saved), metadataSegments(original));
}

// Replace mode does not overwrite a HEIC: the result is a JPEG, so it goes to the copies folder
// with the extension changed to .jpg, and the HEIC stays. The message carries no note about a
// saved copy, unlike that of a JPEG that grew.
TEST_F(EnhancedPath, HEICWithSharpeningBecomesAJPEGCopy) {
  testing::HEICRecipe recipe;
  recipe.width = 128;
  recipe.height = 96;
  const auto original = testing::makeHEIC(recipe);
  const InputFile input = place("IMG_0004.HEIC", original);
  const auto result = run(input, options(OutputMode::replace, {0, 0.2, false}));
  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  EXPECT_EQ(result.message(), "Sharpening 20%");
  ASSERT_EQ(result.output(), photos / "Orbisk Optimized" / "IMG_0004.jpg");
  const auto saved = readFile(*result.output());
  const auto decoded = testing::decodeJPEG(saved);
  EXPECT_EQ(decoded.width, 128);
  EXPECT_EQ(decoded.height, 96);
  // The metadata comes from the platform encoding of the HEIC, which always carries an EXIF segment.
  const auto source = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(saved));
  // Orientation 1 means the stored pixels are already upright, so a viewer must not turn them
  // again.
  EXPECT_EQ(source->properties()->orientation, 1);
  EXPECT_EQ(readFile(input.path), original);
  expectNoPixelFolderLeft();
}

TEST_F(EnhancedPath, GrayPhotosAreEncodedFromGrayPixels) {
  const InputFile input = place("gray.jpg", photoJPEG(95, JPEGColor::gray));
  const auto result = run(input, options(OutputMode::copies, {0, 0.5, false}));
  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  // One component shows that the gray picture was not widened to RGB on its way through the
  // encoder.
  EXPECT_EQ(testing::decodeJPEG(readFile(*result.output())).components, 1);
}

TEST_F(EnhancedPath, MessagesWithAndWithoutTheAutomaticNote) {
  const InputFile input = place("a.jpg", photoJPEG(95));
  const std::string note = std::string("Auto noise: suggested 40%") + kDot + "applied 30% (max 30%)";
  struct Case {
    std::optional<std::string> note;
    EnhancementOptions enhancements;
    std::string message;
  };
  // An automatic note takes the place of the noise reduction part: strength 0.3 gives "Noise
  // reduction 30%" without a note, but just the note with one. Sharpening is added after either,
  // and is left out at 0. The strength 0.125 is exactly 12.5%, so the expected 13% rules out
  // cutting off the fraction as well as rounding halves to the even 12%.
  const std::vector<Case> cases = {
      {note, {0, 0.25, false}, note + kDot + "Sharpening 25%"},
      {std::string("Auto noise: uncertain") + kDot + "skipped", {0, 0.2, false},
       std::string("Auto noise: uncertain") + kDot + "skipped" + kDot + "Sharpening 20%"},
      // Without sharpening the note is the whole message.
      {note, {0, 0, false}, note},
      {std::nullopt, {0, 0.125, false}, "Sharpening 13%"},
      {std::nullopt, {0.3, 0.2, false}, std::string("Noise reduction 30%") + kDot + "Sharpening 20%"},
      {note, {0.3, 0, false}, note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // All cases share one input. That works because copies mode leaves it unchanged, while each
    // run adds another copy beside it.
    const auto result = run(input, options(OutputMode::copies, c.enhancements), c.note);
    EXPECT_EQ(result.status(), ResultStatus::enhanced);
    EXPECT_EQ(result.message(), c.message);
  }
  expectNoPixelFolderLeft();
}

TEST_F(EnhancedPath, CMYKIsRefusedWithTheEnhancementMessage) {
  const auto original = photoJPEG(90, JPEGColor::cmyk);
  const InputFile input = place("cmyk.jpg", original);
  try {
    run(input, options(OutputMode::replace, {0, 0.4, false}));
    // FAIL() records the failure and returns; it throws nothing by default, so the handler below
    // cannot swallow it.
    FAIL() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error.errorDescription(), kEnhanceFormatMessage);
  }
  // Replace mode was asked for, yet neither a copy nor a backup folder may appear: the refusal has
  // to come before anything is written near the photo.
  EXPECT_EQ(filesBelow(photos.path()), std::vector<std::string>{"cmyk.jpg"});
  EXPECT_EQ(readFile(input.path), original);
  expectNoPixelFolderLeft();
}

TEST_F(EnhancedPath, WithoutTheEncoderToolNothingHappens) {
  const InputFile input = place("a.jpg", photoJPEG(95));
  try {
    // The last argument is an encoder path that is absent, not one that points nowhere, so the
    // error must arise without starting a program.
    run(input, options(OutputMode::copies, {0, 0.4, false}), std::nullopt, std::nullopt);
    FAIL() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::losslessUnavailable());
  }
  EXPECT_EQ(filesBelow(photos.path()), std::vector<std::string>{"a.jpg"});
}

// Stand-in encoders: each logs "QUALITY MODE WIDTH HEIGHT PIXEL-FILE-SIZE" and then acts.
struct FakeEncoderCase {
  const char* name;
  std::string action;  // shell text run after logging; $2 is the result file
  // One line for each run in the order of the runs, so it fixes which qualities are tried as well
  // as how many.
  std::string expectedLog;
  std::optional<PhotoProcessingError> error;  // none: the photo is saved
};

class EnhancedPathEncoders : public EnhancedPath, public ::testing::WithParamInterface<FakeEncoderCase> {};

TEST_P(EnhancedPathEncoders, TheSearchAndItsFallbackFollowTheEncoder) {
  const FakeEncoderCase& c = GetParam();
  // A picture of the right size that looks nothing like the photo, and one of the wrong size.
  JPEGRecipe other;
  other.width = 160;
  other.height = 120;
  other.seed = 99;
  // All 57 600 samples have the value 20, a flat dark picture. It decodes well and has the right
  // size, so only the comparison with the photo can reject it.
  writeFile(tools / "unlike.jpg", makeJPEG(other, std::vector<uint8_t>(160 * 120 * 3, 20)));
  // Only the width changes, to 100; the height stays 120. That is enough to make the size wrong.
  other.width = 100;
  writeFile(tools / "small.jpg", makeJPEG(other));
  const fs::path log = tools / "log";
  std::string script = "#!/bin/sh\n";
  // The encoder is called with the pixel file, the result file, the quality, the colour mode, the
  // width and the height. Appending keeps the lines of earlier runs, and feeding the file to wc
  // through standard input keeps its name out of the log.
  script += "echo \"$3 $4 $5 $6 $(wc -c < \"$1\")\" >> " + shellWord(log.string()) + "\n";
  script += "UNLIKE=" + shellWord((tools / "unlike.jpg").string()) + "\n";
  script += "SMALL=" + shellWord((tools / "small.jpg").string()) + "\n";
  script += "REAL=" + shellWord(kEncoder.string()) + "\n";
  // Comes last, so the exit status of the action becomes that of the script: a bare cp reports
  // success, and exec hands over to the real encoder with its status.
  script += c.action + "\n";
  const fs::path encoder = writeExecutable(tools / "orbisk-encode", script);

  const InputFile input = place("a.jpg", photoJPEG(95));
  if (c.error) {
    try {
      run(input, options(OutputMode::copies, {0, 0.3, false}), std::nullopt, encoder);
      FAIL() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, *c.error);
    }
    // Even after several finished encoder runs, a failed search must leave no copy behind.
    EXPECT_EQ(filesBelow(photos.path()), std::vector<std::string>{"a.jpg"});
  } else {
    const auto result = run(input, options(OutputMode::copies, {0, 0.3, false}), std::nullopt, encoder);
    EXPECT_EQ(result.status(), ResultStatus::enhanced);
  }
  const auto logged = readFile(log);
  // Compared as a whole, so an extra, missing or reordered run fails the test even when the
  // outcome is right.
  EXPECT_EQ(std::string(logged.begin(), logged.end()), c.expectedLog);
  expectNoPixelFolderLeft();
}

// 160 x 120 RGB pixels: 57 600 bytes in the raw file for every run.
const std::string kRejectedEverywhere =
    "85 --rgb 160 120 57600\n92 --rgb 160 120 57600\n96 --rgb 160 120 57600\n98 --rgb 160 120 57600\n"
    "99 --rgb 160 120 57600\n100 --rgb 160 120 57600\n";

// The logs fit a bisection of 72 to 99 with midpoints rounded down. It starts at 85; rejections
// raise the lower end (86 to 99 gives 92, then 96, 98, 99), acceptances lower the upper end (72 to
// 84 gives 78, then 74, 72). If nothing in the range is accepted, 100 is tried as a last resort
// and its picture is still compared. A wrong size or a failing exit status ends the search at the
// first run; status 2 is reported as an invalid JPEG, status 1 as a failed encoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnhancedPathEncoders,
    ::testing::Values(
        FakeEncoderCase{"NothingAcceptedEvenAt100", "cp \"$UNLIKE\" \"$2\"", kRejectedEverywhere,
                        PhotoProcessingError::encoding()},
        FakeEncoderCase{"OnlyQuality100Accepted",
                        "if [ \"$3\" = 100 ]; then exec \"$REAL\" \"$@\"; fi\ncp \"$UNLIKE\" \"$2\"",
                        kRejectedEverywhere, std::nullopt},
        FakeEncoderCase{"EverythingAccepted", "exec \"$REAL\" \"$@\"",
                        "85 --rgb 160 120 57600\n78 --rgb 160 120 57600\n74 --rgb 160 120 57600\n"
                        "72 --rgb 160 120 57600\n",
                        std::nullopt},
        FakeEncoderCase{"WrongSize", "cp \"$SMALL\" \"$2\"", "85 --rgb 160 120 57600\n",
                        PhotoProcessingError::encoding()},
        FakeEncoderCase{"NoOutput", "exit 1", "85 --rgb 160 120 57600\n", PhotoProcessingError::encoding()},
        FakeEncoderCase{"UnreadableInput", "exit 2", "85 --rgb 160 120 57600\n",
                        PhotoProcessingError::invalidJPEG()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnhancedPath, ThePixelFileLivesInAPrivateFolderOfItsOwn) {
  const fs::path log = tools / "log";
  // The script inspects the folder and the file while they exist, since both are gone once the
  // path has returned. Exiting with 1 ends the search at once, so the log describes a single run.
  const fs::path encoder = writeExecutable(
      tools / "orbisk-encode",
      "#!/bin/sh\nstat -c '%a %n' \"$(dirname \"$1\")\" \"$1\" > " + shellWord(log.string()) + "\nexit 1\n");
  const InputFile input = place("a.jpg", photoJPEG(95));
  EXPECT_THROW(run(input, options(OutputMode::copies, {0, 0.3, false}), std::nullopt, encoder), PhotoProcessingError);
  const auto logged = readFile(log);
  // Extraction splits at white space, so this reading relies on temporary paths without blanks.
  std::istringstream lines(std::string(logged.begin(), logged.end()));
  std::string folderMode, folder, fileMode, file;
  lines >> folderMode >> folder >> fileMode >> file;
  // Mode 700 gives access to the owner alone, which keeps the raw pixels from other users of a
  // shared temporary folder.
  EXPECT_EQ(folderMode, "700");
  EXPECT_EQ(fs::path(folder).parent_path(), temporary.path());
  // rfind() with position 0 can match only at the start, so a result of 0 means the name has this
  // prefix.
  EXPECT_EQ(fs::path(folder).filename().string().rfind("Orbisk-pixels-", 0), 0u) << folder;
  EXPECT_EQ(fs::path(file), fs::path(folder) / "pixels.raw");
  expectNoPixelFolderLeft();
}

TEST_F(EnhancedPath, CancellingWhileTheEncoderRunsLeavesNothingBehind) {
  // Sleeps far longer than the test should take, so the cancellation arrives while the encoder is
  // still running.
  const fs::path encoder = writeExecutable(tools / "orbisk-encode", "#!/bin/sh\nsleep 20\n");
  const InputFile input = place("a.jpg", photoJPEG(95));
  // Polls from a second thread because run() blocks this one. It waits at most 2000 times 5 ms,
  // about 10 seconds, and then cancels anyway, so a path that never makes its folders cannot hang
  // the loop.
  std::thread canceller([&] {
    // The runner's folder appears once the pixel file is written and the encoder starts.
    for (int i = 0; i < 2000 && !token.isCancelled(); ++i) {
      int folders = 0;
      for (const auto& entry : fs::directory_iterator(temporary.path())) folders += entry.is_directory() ? 1 : 0;
      // Two folders are needed: the first belongs to the pixel file, and the runner's own is the
      // second.
      if (folders >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The folder appears slightly before the program runs, so this pause makes it likely that the
    // script has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  // EXPECT_THROW carries on whatever is thrown, so join() below is reached. Leaving the test with
  // the thread still joinable would terminate the whole program.
  EXPECT_THROW(run(input, options(OutputMode::replace, {0, 0.3, false}), std::nullopt, encoder), CancellationError);
  canceller.join();
  // Cancelling in replace mode must leave no copy, no backup and no half-written file beside the
  // photo.
  EXPECT_EQ(filesBelow(photos.path()), std::vector<std::string>{"a.jpg"});
  expectNoPixelFolderLeft();
}

}  // namespace
}  // namespace orbisk
