/*
 * Checks that FileReader reads regular files, directly or through links, and refuses every other
 * kind tried here with one fixed error. The refusal test runs once per kind, creating it at a path
 * and trying both readWholeFile and readHead. The remaining tests cover how much readHead returns,
 * the error for a missing file, and that reading leaves the access time unchanged.
 */
#include "OrbiskCore/platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "OrbiskCore/model/photo_processing_error.h"
#include "support/hostile_files.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

const std::vector<uint8_t> kBytes = {0xFF, 0xD8, 0xFF, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9};

struct KindCase {
  const char* name;
  // Creates a file of this kind at the given path, inside a fresh temporary folder.
  std::function<void(const fs::path&)> make;
};

// GoogleTest finds this by its name and prints the case with it; otherwise it would dump the raw
// bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class FileReaderRefuses : public ::testing::TestWithParam<KindCase> {};

// Each of these would block, never end, or fail with a stream library's text.
TEST_P(FileReaderRefuses, EverythingButARegularFile) {
  TemporaryFolder folder;
  const fs::path path = folder / "x.jpg";
  GetParam().make(path);
  // Returning at all counts as a failure. An exception of another type, such as filesystem_error,
  // is not caught and fails the test too.
  const auto expectRefused = [](const std::function<void()>& read) {
    try {
      read();
      ADD_FAILURE() << "read";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::notRegularFile());
    }
  };
  expectRefused([&] { FileReader::readWholeFile(path); });
  bool whole = false;
  expectRefused([&] { FileReader::readHead(path, 16, whole); });
}

// The last argument builds the test names, in which GoogleTest accepts only letters, digits and
// underscores, so the kinds are named without spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileReaderRefuses,
    ::testing::Values(KindCase{"FIFO", testing::makeFIFO},
                      KindCase{"LinkToDevZero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
                      KindCase{"LinkToTerminal", [](const fs::path& path) { fs::create_symlink("/dev/tty", path); }},
                      KindCase{"Directory", [](const fs::path& path) { fs::create_directory(path); }},
                      KindCase{"Socket", testing::makeSocket}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(FileReader, ReadsRegularFilesAndLinksToThem) {
  TemporaryFolder folder;
  testing::writeFile(folder / "photo.jpg", kBytes);
  fs::create_symlink(folder / "photo.jpg", folder / "link.jpg");
  testing::writeFile(folder / "empty.jpg", {});
  EXPECT_EQ(FileReader::readWholeFile(folder / "photo.jpg"), kBytes);
  EXPECT_EQ(FileReader::readWholeFile(folder / "link.jpg"), kBytes);
  EXPECT_TRUE(FileReader::readWholeFile(folder / "empty.jpg").empty());

  // The file has 11 bytes. A maximum of 4 gives 4 bytes and not the whole; a maximum of exactly 11
  // must already report the whole file, as 1000 does.
  struct HeadCase {
    size_t maxBytes;
    size_t expected;
    bool whole;
  };
  for (const HeadCase c : {HeadCase{4, 4, false}, HeadCase{kBytes.size(), kBytes.size(), true}, HeadCase{1000, kBytes.size(), true}}) {
    // Starts as the opposite of the expected answer, so a readHead that never set it would be
    // caught.
    bool whole = !c.whole;
    EXPECT_EQ(FileReader::readHead(folder / "photo.jpg", c.maxBytes, whole),
              std::vector<uint8_t>(kBytes.begin(), kBytes.begin() + static_cast<ptrdiff_t>(c.expected)));
    EXPECT_EQ(whole, c.whole) << c.maxBytes;
  }
}

TEST(FileReader, AMissingFileIsAFileErrorNamingIt) {
  TemporaryFolder folder;
  try {
    FileReader::readWholeFile(folder / "missing.jpg");
    ADD_FAILURE() << "read";
  } catch (const fs::filesystem_error& error) {
    // A missing file is reported as a filesystem_error with its path, not as the error used for
    // wrong kinds.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), folder / "missing.jpg");
  }
}

TEST(FileReader, LeavesTheAccessTimeAlone) {
  TemporaryFolder folder;
  const fs::path photo = folder / "photo.jpg";
  testing::writeFile(photo, kBytes);
  // Older than the modification time: a relatime mount updates it on any ordinary read.
  const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  // UTIME_OMIT keeps the modification time from the write just above, which is far newer than the
  // access time set here.
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  FileReader::readWholeFile(photo);
  bool whole = false;
  FileReader::readHead(photo, 4, whole);
  struct stat status {};
  // stat does not change the access time itself, so one check afterwards covers both reads.
  ASSERT_EQ(::stat(photo.c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, 1000000000);
}

}  // namespace
}  // namespace orbisk
