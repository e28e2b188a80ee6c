// Lists of paths for "--batch --files-from", one per line or NUL-separated.
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/cli/path_list.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using Launcher::PathSeparator;
using Launcher::readPathList;
using testing::TemporaryFolder;
using testing::writeText;

using Paths = std::vector<fs::path>;

// Only the line feed separates: the empty line yields no path, spaces and the carriage return stay
// in the names, and the last path needs no line feed after it.
TEST(PathList, OnePathPerLineKeepsEveryOtherByte) {
  TemporaryFolder folder;
  writeText(folder / "list", "a.jpg\n\n  b c.jpg \nd.jpg\r\n/abs/e.jpg");
  EXPECT_EQ(readPathList((folder / "list").string(), PathSeparator::newline),
            (Paths{"a.jpg", "  b c.jpg ", "d.jpg\r", "/abs/e.jpg"}));
}

TEST(PathList, NulSeparatedNamesMayHoldLineFeeds) {
  TemporaryFolder folder;
  // The length is given because the text holds NULs: 14 bytes, a NUL, 10 bytes and a closing NUL
  // make 26. The closing NUL adds no empty path.
  writeText(folder / "list", std::string("first\nline.jpg\0second.jpg\0\0", 26));
  EXPECT_EQ(readPathList((folder / "list").string(), PathSeparator::nul), (Paths{"first\nline.jpg", "second.jpg"}));
}

TEST(PathList, AListLongerThanOneReadArrives) {
  TemporaryFolder folder;
  std::string text;
  Paths expected;
  // The list comes to 428,890 bytes, so a name split between two reads has to be joined again.
  for (int i = 0; i < 20000; ++i) {
    expected.emplace_back("Holiday/IMG_" + std::to_string(i) + ".jpg");
    text += expected.back().string() + '\n';
  }
  writeText(folder / "list", text);
  EXPECT_EQ(readPathList((folder / "list").string(), PathSeparator::newline), expected);
}

TEST(PathList, AFifoIsReadLikeAFile) {
  TemporaryFolder folder;
  const fs::path fifo = folder / "fifo";
  // Stops the test on failure, since writeText would otherwise have no FIFO to write to.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO waits for the other end, so writing and reading need separate threads.
  std::thread writer([&] { writeText(fifo, "x.jpg\ny.jpg\n"); });
  const Paths paths = readPathList(fifo.string(), PathSeparator::newline);
  writer.join();
  EXPECT_EQ(paths, (Paths{"x.jpg", "y.jpg"}));
}

TEST(PathList, UnusableListsSayWhy) {
  TemporaryFolder folder;
  // Turns the outcome into text: the error's message, or "<read>" if the list was accepted, so an
  // unexpected success shows up as a plain mismatch.
  const auto reason = [](const std::string& source, PathSeparator separator) -> std::string {
    try {
      readPathList(source, separator);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "<read>";
  };
  const fs::path missing = folder / "missing";
  EXPECT_EQ(reason(missing.string(), PathSeparator::newline),
            "Cannot read the list of paths " + missing.string() + ": No such file or directory.");
  // On Linux a directory can be opened for reading and only the read itself fails, so opening
  // successfully proves nothing yet.
  EXPECT_EQ(reason(folder.path().string(), PathSeparator::newline),
            "Cannot read the list of paths " + folder.path().string() + ": Is a directory.");

  // The NUL is reported instead of being kept in a name, and the message points to the option that
  // fits such a list.
  writeText(folder / "nul", std::string("a.jpg\0b.jpg\0", 12));
  EXPECT_EQ(reason((folder / "nul").string(), PathSeparator::newline),
            "Cannot read the list of paths " + (folder / "nul").string() +
                ": it holds a NUL byte (use -0 for a list of NUL-separated names).");

  // /dev/zero as a list of lines would be one endless name.
  EXPECT_EQ(reason("/dev/zero", PathSeparator::newline),
            "Cannot read the list of paths /dev/zero: it holds a NUL byte (use -0 for a list of NUL-separated names).");
  // One byte over the limit, with no separator anywhere: the length alone must cause the refusal.
  writeText(folder / "long", std::string(PATH_MAX + 1, 'x'));
  EXPECT_EQ(reason((folder / "long").string(), PathSeparator::nul),
            "Cannot read the list of paths " + (folder / "long").string() + ": an entry is longer than " +
                std::to_string(PATH_MAX) + " bytes.");
}

}  // namespace
}  // namespace orbisk
