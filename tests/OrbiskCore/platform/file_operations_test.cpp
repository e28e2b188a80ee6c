/*
 * Exercises FileOperations mostly on real files in temporary folders: reads, new files, moves that
 * refuse to overwrite, exchanges, and copies that carry attributes along. A typical test builds
 * reproducible content with bytesOf, runs the operation inside errorOf, which turns a thrown
 * filesystem_error into a code and paths to compare, and then reads the folder back to see what
 * was left behind. Failures are provoked by a lowered file size limit, a write-protected path or a
 * substitute rename function passed as the last argument. FileSizeLimit changes settings of the
 * whole process, so it lives in a narrow scope. Checks that need root, extended attributes or
 * write protection are left out where these are unavailable.
 */
#include "OrbiskCore/platform/file_operations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/temporary_folder.h"
#include "support/write_protection.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Runs a linear congruential generator and keeps the top byte of each state, since the low bits of
// such a generator repeat after short periods. The same size and seed give the same bytes, so a
// test can call it again instead of keeping a copy. With one seed, a shorter result is a prefix of
// a longer one, so files that must differ get different seeds.
std::vector<uint8_t> bytesOf(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// Uses lstat, so a symbolic link is described itself and not its target. A fatal ASSERT cannot be
// used in a function that returns a value, so a failure is recorded with ADD_FAILURE and the
// caller gets a zeroed struct.
struct stat statusOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
  return status;
}

// utimensat takes the access time first and the modification time second. The two nanosecond parts
// differ, so swapped or truncated times show up. The ASSERT leaves only this helper, not the test
// that called it.
void setTimes(const fs::path& path, time_t accessed, time_t modified) {
  const struct timespec times[2] = {{accessed, 123456789}, {modified, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An attribute value carries no terminating NUL, so the string is built from the returned size. A
// value over 256 bytes makes getxattr fail and reads as "<missing>", just like an absent one.
std::string attribute(const fs::path& path, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("<missing>") : std::string(value, static_cast<size_t>(size));
}

// Sorted because directory_iterator promises no order. Names that begin with a dot are listed too,
// so a leftover temporary file cannot hide.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes writes beyond `limit` bytes fail with EFBIG, the way a full disk fails a write midway.
class FileSizeLimit {
 public:
  // By default SIGXFSZ ends the process; with the signal ignored, the write returns EFBIG instead.
  // Only the soft limit is lowered and the hard one is passed on unchanged, because an
  // unprivileged process could not raise a lowered hard limit again.
  explicit FileSizeLimit(rlim_t limit) {
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    const struct rlimit limited = {limit, previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back before the signal handler does, so at no moment is the low limit in force
  // together with the default, fatal handling.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  struct rlimit previous_ {};
  sighandler_t previousHandler_;
};

// Runs the operation and returns the code of the filesystem_error it throws, or an empty code when
// it throws nothing. The paths are written only on a throw, so a path variable reused across calls
// keeps its earlier value if the later call succeeds. Exceptions of other types pass through and
// fail the test.
template <typename Operation>
std::error_code errorOf(Operation operation, fs::path* path1 = nullptr, fs::path* path2 = nullptr) {
  try {
    operation();
  } catch (const fs::filesystem_error& error) {
    if (path1) *path1 = error.path1();
    if (path2) *path2 = error.path2();
    return error.code();
  }
  return {};
}

// --- reading and comparing -------------------------------------------------------------------

TEST(FileOperationsRead, ContentEqualsComparesEveryByteAcrossChunks) {
  TemporaryFolder folder;
  // 5 << 19 is 2,621,440, so the file has 2,621,443 bytes and its last chunk is only partly
  // filled.
  const std::vector<uint8_t> stored = bytesOf((size_t{5} << 19) + 3, 1);  // 2.5 MiB + 3: three chunks
  writeFile(folder / "photo.jpg", stored);
  EXPECT_EQ(FileOperations::readFile(folder / "photo.jpg"), stored);

  struct Case {
    const char* what;
    std::vector<uint8_t> expected;
    bool equal;
  };
  // The order matters: the entries at index 2, 3 and 4 start as equal copies of the stored bytes
  // and are altered by index just below.
  std::vector<Case> cases = {{"same", stored, true},
                             {"one byte short", {stored.begin(), stored.end() - 1}, false},
                             {"one byte more", stored, false},
                             {"first byte differs", stored, false},
                             {"last byte differs", stored, false},
                             {"empty", {}, false}};
  cases[2].expected.push_back(0);
  cases[3].expected.front() ^= 1;
  cases[4].expected.back() ^= 1;
  // The first and last byte cases catch a comparison that skips either end. The longer and shorter
  // ones catch a comparison that stops at the end of whichever side is shorter.
  for (const Case& c : cases) {
    EXPECT_EQ(FileOperations::contentEquals(folder / "photo.jpg", c.expected), c.equal) << c.what;
  }

  writeFile(folder / "empty", {});
  EXPECT_TRUE(FileOperations::contentEquals(folder / "empty", std::vector<uint8_t>{}));
  EXPECT_FALSE(FileOperations::contentEquals(folder / "empty", std::vector<uint8_t>{0}));
}

TEST(FileOperationsRead, ErrorsNameThePath) {
  TemporaryFolder folder;
  fs::path path;
  EXPECT_EQ(errorOf([&] { FileOperations::readFile(folder / "missing.jpg"); }, &path),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(path, folder / "missing.jpg");
  // A folder has no content to compare, so the result must be an error and not an answer of equal
  // or unequal, even though the expected bytes are empty.
  EXPECT_EQ(errorOf([&] { FileOperations::contentEquals(folder.path(), std::vector<uint8_t>{}); }, &path),
            std::errc::is_a_directory);
  EXPECT_EQ(path, folder.path());
}

// --- new files -------------------------------------------------------------------------------

TEST(FileOperationsWrite, WritesExactBytesAndRefusesToOverwrite) {
  TemporaryFolder folder;
  const std::vector<uint8_t> bytes = bytesOf(3 << 20, 2);
  FileOperations::writeNewFile(folder / "new.jpg", bytes);
  EXPECT_EQ(readFile(folder / "new.jpg"), bytes);

  const std::vector<uint8_t> other = bytesOf(100, 3);
  fs::path path;
  // The refusal has to come before any byte of the existing file changes, which reading the first
  // content back confirms. The other content is only 100 bytes long, so a truncated file would
  // show as well.
  EXPECT_EQ(errorOf([&] { FileOperations::writeNewFile(folder / "new.jpg", other); }, &path), std::errc::file_exists);
  EXPECT_EQ(path, folder / "new.jpg");
  EXPECT_EQ(readFile(folder / "new.jpg"), bytes);

  // Not through a dangling symbolic link either.
  fs::create_symlink(folder / "target.jpg", folder / "link.jpg");
  // The link's own name counts as taken although its target does not exist. An open that followed
  // the link would create target.jpg, which the next check rules out.
  EXPECT_EQ(errorOf([&] { FileOperations::writeNewFile(folder / "link.jpg", other); }), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(folder / "target.jpg"));
}

TEST(FileOperationsWrite, TakesTimesFromAnotherFileBestEffort) {
  TemporaryFolder folder;
  writeFile(folder / "original.jpg", bytesOf(10, 4));
  setTimes(folder / "original.jpg", 1000000000, 1100000000);
  const fs::path original = folder / "original.jpg";
  // The third argument is a pointer to the path whose times are taken over; the calls above leave
  // it out.
  FileOperations::writeNewFile(folder / "copy.jpg", bytesOf(5, 5), &original);
  const struct stat status = statusOf(folder / "copy.jpg");
  EXPECT_EQ(status.st_mtim.tv_sec, 1100000000);
  // Comparing the nanoseconds shows that the full timestamp travels and not just its whole
  // seconds.
  EXPECT_EQ(status.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(status.st_atim.tv_sec, 1000000000);

  // Without readable times the file is still written, with fresh ones.
  const fs::path missing = folder / "missing.jpg";
  FileOperations::writeNewFile(folder / "fresh.jpg", bytesOf(5, 5), &missing);
  // Any current clock is past 1100000000, the modification time given to the original above, so a
  // larger value means the time comes from the write itself.
  EXPECT_GT(statusOf(folder / "fresh.jpg").st_mtim.tv_sec, 1100000000);
}

TEST(FileOperationsWrite, FailedWritesLeaveNothing) {
  TemporaryFolder folder;
  writeFile(folder / "original.jpg", bytesOf(1000, 6));
  // 256 << 10 is 262,144 bytes, four times the limit of 65,536 set below. The write therefore
  // fails after part of the content is already stored, which is the case where a partial file
  // could stay behind.
  const std::vector<uint8_t> large = bytesOf(256 << 10, 7);
  fs::path path;
  {
    const FileSizeLimit limit(64 << 10);
    EXPECT_EQ(errorOf([&] { FileOperations::writeNewFile(folder / "new.jpg", large); }, &path),
              std::errc::file_too_large);
    EXPECT_EQ(path, folder / "new.jpg");
    EXPECT_EQ(errorOf([&] { FileOperations::writeReplacementFile(folder / ".tmp", large, folder / "original.jpg"); }),
              std::errc::file_too_large);
    writeFile(folder / "large.jpg", {});  // grown below, before the limit applies
  }
  // Done between the two limited scopes, because the 256 KiB source could not be written while the
  // limit of 64 KiB holds. The copy is then what fails, on its destination.
  writeFile(folder / "large.jpg", large);
  {
    const FileSizeLimit limit(64 << 10);
    EXPECT_EQ(errorOf([&] { FileOperations::copyFileWithAttributes(folder / "large.jpg", folder / "backup.jpg"); }),
              std::errc::file_too_large);
  }
  // None of new.jpg, .tmp and backup.jpg may remain: each failing operation has to remove what it
  // had begun. The two names left are the files that the test itself made.
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"large.jpg", "original.jpg"}));
}

TEST(FileOperationsWrite, RefusingFolderGivesThePath) {
  TemporaryFolder folder;
  fs::create_directory(folder / "locked");
  std::string whyNot;
  // The result is kept in a variable so that it lasts through the checks. It is declared after the
  // folder and so destroyed before it, ahead of the folder's own cleanup.
  const auto protection = testing::WriteProtection::protect(folder / "locked", whyNot);
  if (!protection) GTEST_SKIP() << whyNot;
  fs::path path;
  // Any error will do here: the test fixes the path that is reported and not the particular code.
  EXPECT_NE(errorOf([&] { FileOperations::writeNewFile(folder / "locked" / "new.jpg", bytesOf(10, 8)); }, &path),
            std::error_code());
  EXPECT_EQ(path, folder / "locked" / "new.jpg");
  EXPECT_TRUE(fs::is_empty(folder / "locked"));
}

// --- moves -----------------------------------------------------------------------------------

int refuseFlagWith(int error) {
  static thread_local int injected = 0;
  if (error != 0) injected = error;
  return injected;
}

// Pairs an errno value from the rename with whether moveNoReplace should then try its other way of
// moving.
struct FallbackCase {
  int error;
  bool fallsBack;
};

// Written ::testing because inside this namespace plain testing means the support helpers and not
// GoogleTest.
class FileOperationsRenameFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FileOperationsRenameFallback, ChoosesLinkOnlyWhenTheFlagIsUnsupported) {
  const FallbackCase c = GetParam();
  EXPECT_EQ(FileOperations::renameNoReplaceUnsupported(c.error), c.fallsBack) << std::strerror(c.error);

  // A file system that answers every RENAME_NOREPLACE with this error.
  refuseFlagWith(c.error);
  // The substitute returns the error number itself, not -1 with errno set, and it moves nothing.
  // When a move succeeds with it, the work was done by the fallback.
  const FileOperations::RenameNoReplace refusing = [](int, const char*, int, const char*) { return refuseFlagWith(0); };
  TemporaryFolder folder;
  const std::vector<uint8_t> moved = bytesOf(100, 9);
  const std::vector<uint8_t> existing = bytesOf(50, 10);
  writeFile(folder / "from", moved);
  writeFile(folder / "taken", existing);

  fs::path path1, path2;
  const std::error_code error =
      errorOf([&] { FileOperations::moveNoReplace(folder / "from", folder / "to", refusing); }, &path1, &path2);
  // When falling back, the caller must not notice that the flag was refused: no error is raised
  // and the file arrives under its new name.
  if (c.fallsBack) {
    EXPECT_EQ(error, std::error_code());
    EXPECT_FALSE(fs::exists(folder / "from"));
    EXPECT_EQ(readFile(folder / "to"), moved);
    // The fallback refuses an existing name too, and touches neither file.
    writeFile(folder / "from", moved);
    EXPECT_EQ(errorOf([&] { FileOperations::moveNoReplace(folder / "from", folder / "taken", refusing); }),
              std::errc::file_exists);
    EXPECT_EQ(readFile(folder / "taken"), existing);
    EXPECT_EQ(readFile(folder / "from"), moved);
    // Numbered names work over the fallback as well.
    EXPECT_EQ(FileOperations::moveToFreeName(folder / "from", folder / "taken", 5, refusing), folder / "taken (2).");
  } else {
    // Two error codes are equal only if their categories match too, so this also pins the generic
    // category, not just the number. The move must stop here with both files as they were.
    EXPECT_EQ(error, std::error_code(c.error, std::generic_category()));
    EXPECT_EQ(path1, folder / "from");
    EXPECT_EQ(path2, folder / "to");
    EXPECT_EQ(readFile(folder / "from"), moved);
    EXPECT_FALSE(fs::exists(folder / "to"));
  }
}

// The first three errors say that the flag or the call is not supported, so another way of moving
// can still work. The other four are failures of the move itself and have to reach the caller
// unchanged.
INSTANTIATE_TEST_SUITE_P(Errors, FileOperationsRenameFallback,
                         ::testing::Values(FallbackCase{EINVAL, true}, FallbackCase{ENOSYS, true},
                                           FallbackCase{EOPNOTSUPP, true}, FallbackCase{EXDEV, false},
                                           FallbackCase{EPERM, false}, FallbackCase{EACCES, false},
                                           FallbackCase{EIO, false}));

TEST(FileOperationsMove, NeverOverwrites) {
  TemporaryFolder folder;
  const std::vector<uint8_t> moved = bytesOf(100, 11);
  const std::vector<uint8_t> existing = bytesOf(60, 12);
  writeFile(folder / "from", moved);
  writeFile(folder / "to", existing);
  fs::path path1, path2;
  // Without a third argument the built-in rename is used, unlike in the parameterised test above.
  // Both paths are reported, the source first.
  EXPECT_EQ(errorOf([&] { FileOperations::moveNoReplace(folder / "from", folder / "to"); }, &path1, &path2),
            std::errc::file_exists);
  EXPECT_EQ(path1, folder / "from");
  EXPECT_EQ(path2, folder / "to");
  EXPECT_EQ(readFile(folder / "to"), existing);
  FileOperations::moveNoReplace(folder / "from", folder / "free");
  EXPECT_EQ(readFile(folder / "free"), moved);
  EXPECT_FALSE(fs::exists(folder / "from"));
}

TEST(FileOperationsMove, NumberedNames) {
  struct Case {
    const char* destination;
    int n;
    const char* expected;
  };
  // These paths need not exist, as only the name is computed. Number 1 stands for the plain name,
  // so numbering starts at (2). The number goes before the last extension only: archive.tar.gz
  // with 3 becomes archive.tar (3).gz.
  const Case cases[] = {{"/p/IMG_0001.jpg", 1, "/p/IMG_0001.jpg"},
                        {"/p/IMG_0001.jpg", 2, "/p/IMG_0001 (2).jpg"},
                        {"/p/Orbisk Optimized/IMG_0001.jpg", 100000, "/p/Orbisk Optimized/IMG_0001 (100000).jpg"},
                        {"/p/photo", 2, "/p/photo (2)."},
                        {"/p/archive.tar.gz", 3, "/p/archive.tar (3).gz"},
                        {"/p/.hidden", 2, "/p/.hidden (2)."}};
  for (const Case& c : cases) {
    EXPECT_EQ(FileOperations::numberedName(c.destination, c.n), fs::path(c.expected)) << c.destination << " " << c.n;
  }
}

TEST(FileOperationsMove, NamesAreShortenedToTheLimitKeepingWhatMakesThemUnique) {
  const std::string e = "\u00e9";  // two bytes in UTF-8
  struct Case {
    const char* what;
    std::string prefix, name;
    int n;  // 0: fittedName(prefix, name), otherwise numberedName(name, n)
    // Counted in bytes, not characters.
    size_t limit;
    std::string expected;
  };
  const std::string x251(251, 'x');
  // With 255 bytes allowed, "ID-" and ".jpg" take 7 and leave 248 for x. For number 2, " (2)" and
  // ".jpg" take 8 and leave 247; for 100000 the number part takes 9, so 242 remain. In the case of
  // limit 11, " (3).jpg" takes 8 and leaves 3 bytes: one two-byte character fits, the third byte
  // would be half of the next, and the result has 10 bytes.
  const std::vector<Case> cases = {
      {"fits as it is", "ID-", "IMG_0001.jpg", 0, 255, "ID-IMG_0001.jpg"},
      {"prefix and extension kept", "ID-", x251 + ".jpg", 0, 255, "ID-" + std::string(248, 'x') + ".jpg"},
      {"never half a character", "ID-", "a" + e + e + e + ".jpg", 0, 10, "ID-a" + e + ".jpg"},
      {"extension too long to keep", "ID-", "a." + std::string(20, 'j'), 0, 10, "ID-a.jjjjj"},
      {"number fits as it is", "", "IMG.jpg", 2, 255, "IMG (2).jpg"},
      {"number and extension kept", "", x251 + ".jpg", 2, 255, std::string(247, 'x') + " (2).jpg"},
      {"large number", "", x251 + ".jpg", 100000, 255, std::string(242, 'x') + " (100000).jpg"},
      {"numbered, never half a character", "", e + e + e + ".jpg", 3, 11, e + " (3).jpg"},
      {"first name untouched", "", x251 + ".jpeg", 1, 255, x251 + ".jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = c.n == 0 ? FileOperations::fittedName(c.prefix, c.name, c.limit)
                                     : FileOperations::numberedName(c.name, c.n, c.limit);
    EXPECT_EQ(got, c.expected);
    // The name's own size is allowed for because number 1 returns the name untouched: 251 x plus
    // ".jpeg" is 256 bytes, one over the limit of 255.
    EXPECT_LE(got.size(), std::max(c.limit, c.name.size()));
  }
}

TEST(FileOperationsMove, ExchangeSwapsTwoNamesOrReportsThatItCannot) {
  TemporaryFolder folder;
  writeFile(folder / "a", bytesOf(10, 30));
  writeFile(folder / "b", bytesOf(20, 31));
  // exchangeFiles takes an opened folder and two names within it, not full paths.
  const Folder open = Folder::open(folder.path());
  ASSERT_TRUE(FileOperations::exchangeFiles(open, "a", "b"));
  EXPECT_EQ(readFile(folder / "a"), bytesOf(20, 31));
  EXPECT_EQ(readFile(folder / "b"), bytesOf(10, 30));

  // A file system that cannot exchange is an expected answer, so the result is false and nothing
  // is thrown. File a still holds the 20 bytes it received in the first exchange.
  const FileOperations::RenameExchange unsupported = [](int, const char*, const char*) { return EINVAL; };
  EXPECT_FALSE(FileOperations::exchangeFiles(open, "a", "b", unsupported));
  EXPECT_EQ(readFile(folder / "a"), bytesOf(20, 31));
  fs::path path1, path2;
  // Other failures do throw. The error carries full paths, although the caller passed only names.
  EXPECT_EQ(errorOf([&] { FileOperations::exchangeFiles(open, "a", "missing"); }, &path1, &path2),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(path1, folder / "a");
  EXPECT_EQ(path2, folder / "missing");
}

TEST(FileOperationsMove, TakesTheFirstFreeNumberedName) {
  TemporaryFolder folder;
  for (const char* name : {"IMG.jpg", "IMG (2).jpg", "IMG (3).jpg"}) writeFile(folder / name, bytesOf(10, 13));
  fs::create_directory(folder / "IMG (4).jpg");  // a folder takes a name just as a file does
  const std::vector<uint8_t> moved = bytesOf(20, 14);
  writeFile(folder / ".orbisk-temporary", moved);
  // The plain name and the numbers 2 to 4 are taken, so 5 is the first free one, well below the
  // limit of 100.
  EXPECT_EQ(FileOperations::moveToFreeName(folder / ".orbisk-temporary", folder / "IMG.jpg", 100), folder / "IMG (5).jpg");
  EXPECT_EQ(readFile(folder / "IMG (5).jpg"), moved);
  EXPECT_EQ(readFile(folder / "IMG.jpg"), bytesOf(10, 13));
  EXPECT_FALSE(fs::exists(folder / ".orbisk-temporary"));
}

TEST(FileOperationsMove, RunsOutOfNamesOrFailsForItsOwnReason) {
  TemporaryFolder folder;
  for (const char* name : {"IMG.jpg", "IMG (2).jpg", "IMG (3).jpg"}) writeFile(folder / name, bytesOf(10, 15));
  writeFile(folder / "temporary", bytesOf(20, 16));
  fs::path path;
  // "IMG (4).jpg" is free, so it is the limit of 3 that makes this fail. The path reported is the
  // destination that was asked for, not the last numbered name.
  EXPECT_EQ(errorOf([&] { FileOperations::moveToFreeName(folder / "temporary", folder / "IMG.jpg", 3); }, &path),
            std::errc::file_exists);
  EXPECT_EQ(path, folder / "IMG.jpg");
  EXPECT_TRUE(fs::exists(folder / "temporary"));  // the caller removes it

  // A name the file system cannot hold is not "taken": its error is raised at once.
  const std::string tooLong(300, 'x');
  fs::path path2;
  // The name has 300 bytes, more than the 255 that Linux file systems commonly allow. Were this
  // error treated like a taken name, the call would go on through up to 100,000 numbers.
  EXPECT_EQ(errorOf([&] { FileOperations::moveToFreeName(folder / "temporary", folder / tooLong, 100000); }, &path, &path2),
            std::errc::filename_too_long);
  EXPECT_EQ(path2, folder / tooLong);
}

// --- attributes: the backup copy and the replacement ------------------------------------------

// An original with a mode, an owner (when running as root) and a user attribute (where the file
// system keeps them), so that a test can check each one travels.
struct DressedOriginal {
  bool owned = false;       // chowned to 1234:2345
  bool attributed = false;  // carries the user attribute
  // Handed to the support check in dress; the tests print it as the reason when they end as
  // skipped.
  std::string whyNoAttributes;
};

// Gives the file its mode, owner and attribute, and reports which of these could be applied so
// that the caller checks only those. Its EXPECTs do not stop the test, so callers ask HasFailure
// afterwards.
DressedOriginal dress(const fs::path& original, mode_t mode, const char* attributeName, const char* value) {
  DressedOriginal dressed;
  EXPECT_EQ(::chmod(original.c_str(), mode), 0);
  // Only root may give a file to another user. The ids differ from root's own, so a copy that
  // merely kept its creator as owner would be noticed.
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(original.c_str(), 1234, 2345), 0);
    dressed.owned = true;
  }
  dressed.attributed =
      testing::supportsUserExtendedAttributes(original.parent_path(), dressed.whyNoAttributes);
  if (dressed.attributed) {
    // strlen leaves out the terminating NUL, which matches how attribute reads the value back.
    EXPECT_EQ(::setxattr(original.c_str(), attributeName, value, std::strlen(value), 0), 0);
  }
  return dressed;
}

TEST(FileOperationsAttributes, CopyKeepsBytesModeTimesOwnerAndAttributes) {
  TemporaryFolder folder;
  const fs::path original = folder / "IMG_0001.jpg";
  const std::vector<uint8_t> bytes = bytesOf((size_t{5} << 19) + 17, 17);
  writeFile(original, bytes);
  const DressedOriginal dressed = dress(original, 0640, "user.xdg.tags", "holiday");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const bool root = dressed.owned;
  const bool attributes = dressed.attributed;
  const std::string& whyNot = dressed.whyNoAttributes;
  // Set after the content is written, because a write moves the modification time. The access time
  // is the older of the two, which is when a relatime mount would update it on a read.
  setTimes(original, 1200000000, 1300000000);

  const fs::path backup = folder / "backup.jpg";
  FileOperations::copyFileWithAttributes(original, backup);
  // Both statuses are taken before the backup is read, since that read could itself move the
  // backup's access time.
  const struct stat from = statusOf(original);
  const struct stat to = statusOf(backup);
  EXPECT_EQ(readFile(backup), bytes);
  // Reading the original for the copy did not touch its access time either.
  EXPECT_EQ(from.st_atim.tv_sec, 1200000000);
  // Compares the whole mode, the file type bits along with the permissions.
  EXPECT_EQ(to.st_mode, from.st_mode);
  EXPECT_EQ(to.st_mtim.tv_sec, 1300000000);
  EXPECT_EQ(to.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(to.st_atim.tv_sec, 1200000000);
  if (root) {
    EXPECT_EQ(to.st_uid, 1234u);
    EXPECT_EQ(to.st_gid, 2345u);
  }
  if (attributes) {
    EXPECT_EQ(attribute(backup, "user.xdg.tags"), "holiday");
  }

  // Never over an existing file.
  const std::vector<uint8_t> existing = bytesOf(5, 18);
  writeFile(folder / "existing.jpg", existing);
  EXPECT_EQ(errorOf([&] { FileOperations::copyFileWithAttributes(original, folder / "existing.jpg"); }),
            std::errc::file_exists);
  EXPECT_EQ(readFile(folder / "existing.jpg"), existing);
  // Stands last because GTEST_SKIP leaves the test at once; everything that does not need
  // attributes has been checked by then.
  if (!attributes) GTEST_SKIP() << "extended attributes unchecked: " << whyNot;
}

TEST(FileOperationsAttributes, ReplaceKeepsModeOwnerAndAttributesInOneRename) {
  TemporaryFolder folder;
  const fs::path original = folder / "IMG_0001.jpg";
  writeFile(original, bytesOf(4000, 19));
  // Mode 0604 is not what creating a file gives under a common umask: 0666 with 022 masked out is
  // 0644. A match therefore means that the mode was taken over.
  const DressedOriginal dressed = dress(original, 0604, "user.comment", "grandma");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const bool root = dressed.owned;
  const bool attributes = dressed.attributed;
  const std::string& whyNot = dressed.whyNoAttributes;
  // Remembered before the replacement. The temporary file exists beside the original and so has
  // another inode, which the name must carry after the rename.
  const ino_t originalInode = statusOf(original).st_ino;

  const std::vector<uint8_t> smaller = bytesOf(3000, 20);
  const fs::path temporary = folder / ".orbisk-X.jpg";
  FileOperations::writeReplacementFile(temporary, smaller, original);
  // The mode is already right before the rename, so the original's name never leads to a file with
  // other permissions.
  EXPECT_EQ(statusOf(temporary).st_mode & 07777, 0604u);
  FileOperations::replaceFile(temporary, original);

  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(readFile(original), smaller);
  const struct stat status = statusOf(original);
  EXPECT_NE(status.st_ino, originalInode);  // swapped by rename, not rewritten in place
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 2345u);
  }
  if (attributes) {
    EXPECT_EQ(attribute(original, "user.comment"), "grandma");
  }
  if (!attributes) GTEST_SKIP() << "extended attributes unchecked: " << whyNot;
}

TEST(FileOperationsAttributes, FailedReplaceLeavesTheOriginal) {
  TemporaryFolder folder;
  const fs::path original = folder / "IMG_0001.jpg";
  const std::vector<uint8_t> bytes = bytesOf(4000, 21);
  writeFile(original, bytes);
  const fs::path temporary = folder / ".orbisk-X.jpg";
  // Written before the protection is set, so the failure checked next is that of replaceFile
  // alone.
  FileOperations::writeReplacementFile(temporary, bytesOf(3000, 22), original);

  std::string whyNot;
  const auto protection = testing::WriteProtection::protect(original, whyNot);
  // Skipping here also leaves out the check at the end of the test that a missing original creates
  // nothing.
  if (!protection) GTEST_SKIP() << whyNot;
  fs::path path1, path2;
  EXPECT_NE(errorOf([&] { FileOperations::replaceFile(temporary, original); }, &path1, &path2), std::error_code());
  EXPECT_EQ(path1, temporary);
  EXPECT_EQ(path2, original);
  EXPECT_EQ(readFile(original), bytes);
  // A failed replacement leaves the temporary file in place, so removing it is up to the caller.
  EXPECT_TRUE(fs::exists(temporary));

  // Without an original there is nothing to take attributes from, and nothing is created.
  EXPECT_EQ(errorOf([&] { FileOperations::writeReplacementFile(folder / ".orbisk-Y.jpg", bytes, folder / "gone.jpg"); }),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(folder / ".orbisk-Y.jpg"));
}

}  // namespace
}  // namespace orbisk
