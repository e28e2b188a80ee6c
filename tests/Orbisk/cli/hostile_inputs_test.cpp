// The command-line modes and the encoder tool on files a messy photo folder may hold: other kinds
// of file under a photo's name, and small crafted JPEGs that would cost a decoder gigabytes or
// minutes. Each run has a hard memory limit and a deadline; every one must end quickly with the
// photo refused by a clear text, and nothing written.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/build_tree.h"
#include "support/heic_fixtures.h"
#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BoundedRun;
using testing::TemporaryFolder;

const fs::path kEncoder = ORBISK_ENCODER;

// Far beyond what any of these runs needs when the limits work, far below what the inputs cost
// when they do not (each took gigabytes, minutes, or never ended).
constexpr uint64_t kAddressSpace = uint64_t{1} << 30;
constexpr long kMostResidentKiB = 256 * 1024;
constexpr auto kDeadline = 20s;

const std::string kNotRegular = "This is not a regular file. Orbisk reads only regular photo files.\n";
const std::string kTooLarge = "This photo has too many pixels to process. It was left untouched.\n";
const std::string kInvalidLine = "This file is not a complete, readable JPEG.\n";
const std::string kHEICNeedsSmart =
    "HEIC \u2192 JPEG conversion needs Smart compression. Lossless mode accepts JPEGs only.\n";

// An ordinary width × height colour JPEG (4:2:0) that claims `declared` × `declared` pixels.
std::vector<uint8_t> hugeDeclaredJPEG(int width, int height, int quality, int declared) {
  testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = quality;
  return testing::withDeclaredSize(testing::makeJPEG(recipe), declared, declared);
}

// `bytes` followed by nothing up to `size` bytes in all: a sparse file, which takes no disk space.
void writeSparse(const fs::path& path, const std::vector<uint8_t>& bytes, uint64_t size) {
  testing::writeFile(path, bytes);
  fs::resize_file(path, size);
}

struct HostileCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // puts the hostile thing at the given path
  std::string smartError;
  std::string losslessError;
  std::string assessError;
  int encoderStatus;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    photo = folder / "x.jpg";
    GetParam().make(photo);
  }

  // The run ended by itself, in time, within the memory bound, with status 1 and this text only.
  static void expectRefused(const BoundedRun& run, const std::string& error) {
    EXPECT_FALSE(run.overDeadline) << "still running after " << run.elapsed.count() << " ms";
    EXPECT_TRUE(run.exited) << "signal " << run.status;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, error);
    EXPECT_LT(run.maxResidentKiB, kMostResidentKiB);
  }

  TemporaryFolder folder;
  fs::path photo;
};

TEST_P(HostileInput, VerifyPhotoRefusesItQuicklyInEveryMode) {
  const HostileCase& c = GetParam();
  struct Mode {
    const char* name;
    std::vector<std::string> arguments;
    const std::string& error;
  };
  // Smart with enhancements takes the enhanced path, which decodes the photo itself.
  const Mode modes[] = {{"smart", {}, c.smartError},
                        {"lossless", {"lossless"}, c.losslessError},
                        {"enhanced", {"0.3", "0.2"}, c.smartError}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const fs::path out = folder / (std::string("out-") + mode.name);
    std::vector<std::string> arguments = {"--verify-photo", photo.string(), out.string()};
    arguments.insert(arguments.end(), mode.arguments.begin(), mode.arguments.end());
    expectRefused(testing::runBounded(kExecutable, arguments, kAddressSpace, kDeadline), mode.error);
    EXPECT_FALSE(fs::exists(out)) << "nothing may be written for a refused photo";
  }
}

TEST_P(HostileInput, AssessRefusesItQuickly) {
  expectRefused(testing::runBounded(kExecutable, {"--assess", photo.string()}, kAddressSpace, kDeadline),
                GetParam().assessError);
}

TEST_P(HostileInput, EncoderToolRefusesItQuickly) {
  const BoundedRun run =
      testing::runBounded(kEncoder, {photo.string(), (folder / "out.jpg").string(), "85"}, kAddressSpace, kDeadline);
  EXPECT_FALSE(run.overDeadline);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, GetParam().encoderStatus);
  EXPECT_LT(run.maxResidentKiB, kMostResidentKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileInput,
    ::testing::Values(
        // Opening a FIFO for reading waits for a writer; none ever comes.
        HostileCase{"FIFO", testing::makeFIFO, kNotRegular, kNotRegular, kNotRegular, 1},
        // Endless zeros.
        HostileCase{"LinkToDevZero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
                    kNotRegular, kNotRegular, kNotRegular, 1},
        HostileCase{"Directory", [](const fs::path& path) { fs::create_directory(path); }, kNotRegular,
                    kNotRegular, kNotRegular, 1},
        HostileCase{"Socket", testing::makeSocket, kNotRegular, kNotRegular, kNotRegular, 1},
        // About 80 KB claiming 900 megapixels: its coefficients alone would take 2.7 GB, more than
        // the encoder tool may hold (its status 4). Its scan data runs out long before: broken.
        HostileCase{"HugeDeclaredSize",
                    [](const fs::path& path) { testing::writeFile(path, hugeDeclaredJPEG(640, 480, 90, 30000)); },
                    kInvalidLine, kInvalidLine, kInvalidLine, 4},
        // 3 KB claiming 16384 × 16384, the most pixels Orbisk decodes: decoding it in full (made-up
        // grey past 256 × 192 of real data) took half a minute and gigabytes, and the enhanced
        // path saved the made-up picture.
        HostileCase{"TinyFileDeclaringTheMostPixels",
                    [](const fs::path& path) { testing::writeFile(path, hugeDeclaredJPEG(256, 192, 20, 16384)); },
                    kInvalidLine, kInvalidLine, kInvalidLine, 4},
        // Photos read whole before any check cost as much memory as the file is large: a photo
        // larger than any Orbisk can take is refused by its first bytes before it is read, and a
        // file that is no photo at all says so.
        HostileCase{"JPEGPaddedToThreeGigabytes",
                    [](const fs::path& path) { writeSparse(path, testing::makeJPEG({}), uint64_t{3} << 30); },
                    kTooLarge, kTooLarge, kTooLarge, 0},
        HostileCase{"HEICPaddedToThreeGigabytes",
                    [](const fs::path& path) { writeSparse(path, testing::makeHEIC({}), uint64_t{3} << 30); },
                    kTooLarge, kTooLarge, kTooLarge, 2},
        HostileCase{"TwoGigabytesOfZeros", [](const fs::path& path) { writeSparse(path, {}, uint64_t{2} << 30); },
                    kInvalidLine, kInvalidLine, kInvalidLine, 2},
        // A HEIC whose sequence header its decoder refuses (and would say so on standard error
        // beside Orbisk's own line): unreadable, with nothing else on standard error.
        HostileCase{"HEICWithABrokenSequenceHeader",
                    [](const fs::path& path) {
                      testing::HEICRecipe recipe;
                      recipe.width = 256;
                      recipe.height = 192;
                      testing::writeFile(path, testing::withMisalignedCodedWidth(testing::makeHEIC(recipe)));
                    },
                    kInvalidLine, kHEICNeedsSmart, kInvalidLine, 2},
        // About 2 MB whose sixty thousand scans would each make a decoder walk a million
        // coefficients again: about a minute of work for every decoder.
        HostileCase{"SixtyThousandScans",
                    [](const fs::path& path) { testing::writeFile(path, testing::manyScanJPEG(1000, 1000, 60000)); },
                    kInvalidLine, kInvalidLine, kInvalidLine, 2}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Orbisk's own reads of a photo (identification, the size estimate, the comparisons before saving)
// leave its access time as it was, so that backups and copies never carry Orbisk's read time.
TEST(PhotoReads, LeaveTheOriginalsAccessTimeAlone) {
  TemporaryFolder folder;
  const fs::path photo = folder / "IMG_0001.jpg";
  testing::JPEGRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  testing::writeFile(photo, testing::makeJPEG(recipe));
  // Older than the modification time: a relatime mount would update it on any ordinary read.
  const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);

  const std::vector<std::vector<std::string>> runs = {
      {"--verify-photo", photo.string(), (folder / "smart").string()},
      {"--verify-photo", photo.string(), (folder / "lossless").string(), "lossless"},
      {"--verify-photo", photo.string(), (folder / "enhanced").string(), "0.3", "0.2", "auto"},
      {"--assess", photo.string()},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[0] + " " + arguments.back());
    const BoundedRun run = testing::runBounded(kExecutable, arguments, uint64_t{4} << 30, 60s);
    ASSERT_TRUE(run.exited && run.status == 0) << run.standardError;
    struct stat status {};
    ASSERT_EQ(::stat(photo.c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, 1000000000);
  }
}

}  // namespace
}  // namespace orbisk
