// What the tool or library behind a failed photo said reaches the error, while the user-facing
// text stays the designed one.

#include <libheif/heif.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/pipeline/jpeg_optimizer.h"
#include "OrbiskCore/preview/preview_loader.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/failure_fixtures.h"
#include "support/heic_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// One failing photo and what must come of it. standInName and standInBody belong together: with a
// null name the body is not read and both tools are the real ones. The compression mode has to
// lead the optimizer to the tool or library under test, or the replaced program would not run at
// all.
struct CauseCase {
  const char* name;
  CompressionMode mode;
  std::function<std::vector<uint8_t>()> photo;
  const char* photoName;
  // Folder contents besides the real tools: a stand-in for "jpegtran" or "orbisk-encode".
  const char* standInName;  // nullptr: the real tools
  const char* standInBody;
  PhotoProcessingError error;
  // The expected cause; a function, for library texts asked of the library itself.
  std::function<std::string(const std::vector<uint8_t>&)> cause;
  friend void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }
};

// Wraps a known text so that it fits the cause field, whose function takes the photo's bytes;
// these are ignored here. The text is captured by value because the returned function outlives the
// argument.
std::function<std::string(const std::vector<uint8_t>&)> fixed(const std::string& text) {
  return [text](const std::vector<uint8_t>&) { return text; };
}

class CauseOfFailure : public ::testing::TestWithParam<CauseCase> {
 protected:
  // A tools folder with the real jpegtran and encoder, one of them replaced by the case's stand-in.
  fs::path tools() {
    const fs::path folder = folder_ / "tools";
    fs::create_directories(folder);
    for (const char* name : {"jpegtran", "orbisk-encode"}) {
      // The name is turned into a std::string first, since comparing two char pointers would
      // compare addresses and not letters.
      if (GetParam().standInName != nullptr && std::string(name) == GetParam().standInName) {
        // The case's body carries no interpreter line of its own: "exit 3\n" becomes a two-line
        // /bin/sh script that ends with status 3.
        testing::writeExecutable(folder / name, std::string("#!/bin/sh\n") + GetParam().standInBody);
      } else {
        fs::copy_file(kToolsDir / name, folder / name);
      }
    }
    return folder;
  }

  TemporaryFolder folder_;
};

TEST_P(CauseOfFailure, ReachesTheErrorBesideTheDesignedText) {
  const CauseCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.photo();
  const fs::path photo = folder_ / c.photoName;
  testing::writeFile(photo, bytes);
  const JPEGOptimizer optimizer(CompressionTools::in(tools()));
  OptimizationOptions options;
  options.compression = c.mode;
  options.output = OutputMode::folder;
  options.exportFolder = folder_ / "out";
  // Made before the run because the last check calls fs::is_empty, which throws on a path that
  // does not exist.
  fs::create_directories(*options.exportFolder);
  const CancellationToken token;
  try {
    (void)optimizer.optimize(InputFile{photo, photo.filename().string()}, options, token);
    // ADD_FAILURE records the failure and carries on, so the export folder is still checked when
    // no error was thrown.
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    // The expected error comes from a plain factory call that was handed no cause. Error and
    // user-facing text are therefore compared here, and the cause on its own through
    // describeCause.
    EXPECT_EQ(error, c.error);
    EXPECT_STREQ(error.what(), c.error.what());
    EXPECT_EQ(describeCause(error), c.cause(bytes));
  }
  // A failed photo must leave nothing behind in the export folder, not even a partial result.
  EXPECT_TRUE(fs::is_empty(*options.exportFolder));
}

// In encoderCrashes the script sends SIGSEGV to itself: "ulimit -c 0" prevents a core file, and
// the sleep keeps the script from ending normally before the signal takes effect. The libheif case
// and the header case compute the expected text from the photo's own bytes, while the others use a
// literal. The name field becomes part of the test's name, so it must be unique within the table
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Sources, CauseOfFailure,
    ::testing::Values(
        CauseCase{"encoderFails", CompressionMode::smart, [] { return testing::makeJPEG({}); }, "a.jpg",
                  "orbisk-encode", "exit 3\n", PhotoProcessingError::encoding(),
                  fixed("orbisk-encode exited with status 3 (unsupported JPEG)")},
        CauseCase{"encoderCrashes", CompressionMode::smart, [] { return testing::makeJPEG({}); }, "a.jpg",
                  "orbisk-encode", "ulimit -c 0\nkill -SEGV $$\nsleep 5\n", PhotoProcessingError::encoding(),
                  fixed("orbisk-encode was killed by SIGSEGV")},
        CauseCase{"jpegtranWarns", CompressionMode::lossless, [] { return testing::makeJPEG({}); }, "a.jpg",
                  "jpegtran", "exit 2\n", PhotoProcessingError::invalidJPEG(), fixed("jpegtran exited with status 2")},
        CauseCase{"libjpegRefusesTheHeader", CompressionMode::lossless, testing::jpegWithBogusSampling, "a.jpg",
                  nullptr, nullptr, PhotoProcessingError::invalidJPEG(),
                  [](const std::vector<uint8_t>& bytes) { return "libjpeg: " + testing::libjpegHeaderMessage(bytes); }},
        CauseCase{"libjpegGivesUpDecoding", CompressionMode::smart, testing::jpegWithUndefinedHuffmanTable, "a.jpg",
                  nullptr, nullptr, PhotoProcessingError::invalidJPEG(),
                  fixed("libjpeg: Huffman table 0x03 was not defined")},
        CauseCase{"libheifRefusesTheFile", CompressionMode::smart, testing::heicWithoutPrimaryItem, "a.heic",
                  nullptr, nullptr, PhotoProcessingError::invalidJPEG(),
                  [](const std::vector<uint8_t>& bytes) { return "libheif: " + testing::libheifReadMessage(bytes); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A photo refused by Orbisk's own reading of its structure says no more than the designed text.
TEST(FailureCauseOwnChecks, AddNothing) {
  TemporaryFolder folder;
  std::vector<uint8_t> cut = testing::makeJPEG({});
  // Shrinking keeps the front bytes, so the photo still begins like a JPEG but has lost its second
  // half, end marker included.
  cut.resize(cut.size() / 2);
  const fs::path photo = folder / "cut.jpg";
  testing::writeFile(photo, cut);
  const JPEGOptimizer optimizer(CompressionTools::in(kToolsDir));
  OptimizationOptions options;
  options.output = OutputMode::folder;
  options.exportFolder = folder / "out";
  const CancellationToken token;
  try {
    (void)optimizer.optimize(InputFile{photo, "cut.jpg"}, options, token);
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
    // The cause must be absent altogether; a cause with an empty text would not pass.
    EXPECT_EQ(error.cause(), std::nullopt);
  }
}

TEST(FailureCausePreview, TheLibrarysMessageReachesThePreviewsError) {
  TemporaryFolder folder;
  // Kept in a variable because the same bytes are used twice: written out as the photo, and handed
  // to libheif again to obtain the expected message.
  const std::vector<uint8_t> heic = testing::heicWithoutPrimaryItem();
  const fs::path photo = folder / "a.heic";
  testing::writeFile(photo, heic);
  const CancellationToken token;
  try {
    (void)PhotoEnhancer::loadPreviewImage(photo, token);
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    // The preview takes neither tools nor options, yet this fixture must end in the same error and
    // the same "libheif: " prefix as in the optimizer's table above.
    EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
    EXPECT_EQ(describeCause(error), "libheif: " + testing::libheifReadMessage(heic));
  }
}

}  // namespace
}  // namespace orbisk
