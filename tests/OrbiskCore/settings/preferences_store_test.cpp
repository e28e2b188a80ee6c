/*
 * Exercises a settings store that reads a JSON file when made and writes it back on every change.
 * Most tests put something at the store's path, make a store, change a value and then look at the
 * disk through a second store or raw file calls. They separate three situations: a broken file of
 * the store's own is moved aside, anything odd or foreign is left alone while the change throws,
 * and a failed write still keeps the new value in memory. The later tables cover how stored values
 * are read as numbers and file locations.
 */
#include "OrbiskCore/settings/preferences_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/temporary_folder.h"
#include "support/write_protection.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Reads the raw bytes without any JSON parsing, so that comparisons notice even a rewrite with
// equal meaning.
std::string readText(const fs::path& path) {
  const auto bytes = testing::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

using testing::writeText;

TEST(PreferencesStoreTest, MissingFileIsEmptyAndEveryChangeIsWrittenAtOnceWithItsType) {
  TemporaryFolder folder;
  const fs::path file = folder / "orbisk/settings.json";
  {
    PreferencesStore store(file);
    EXPECT_TRUE(store.values().empty());
    EXPECT_FALSE(store.wasUnreadable());
    EXPECT_FALSE(fs::exists(file));
    // The first change creates the missing parent folder as well as the file.
    store.set("flag", JSONValue(false));
    EXPECT_TRUE(fs::exists(file));
    store.set("number", JSONValue(0.35));
    store.set("text", JSONValue("lossless"));
    store.setFileLocation("folder", "/tmp/Export Folder");
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Readable and writable by the owner alone; the mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the settings file is left in its folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  PreferencesStore reread(file);
  EXPECT_EQ(reread.boolValue("flag"), false);
  EXPECT_EQ(reread.numericValue("number"), 0.35);
  EXPECT_EQ(reread.stringValue("text"), "lossless");
  // Locations are stored as file URLs, so the space becomes %20, and fileLocationValue() decodes
  // it again.
  EXPECT_EQ(reread.stringValue("folder"), "file:///tmp/Export%20Folder");
  EXPECT_EQ(reread.fileLocationValue("folder"), fs::path("/tmp/Export Folder"));
  reread.remove("flag");
  // Read through a new store while the old one is still alive, which shows that the removal
  // reached the disk at once.
  EXPECT_FALSE(PreferencesStore(file).contains("flag"));
}

class UnreadableSettingsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UnreadableSettingsTest, ReadsAsEmptyAndIsMovedAsideBeforeTheFirstWrite) {
  TemporaryFolder folder;
  const fs::path file = folder / "settings.json";
  writeText(file, GetParam());
  PreferencesStore store(file);
  EXPECT_TRUE(store.wasUnreadable());
  EXPECT_TRUE(store.values().empty());
  // Reading alone must not move or repair anything; the original is still in place until a change
  // is made.
  EXPECT_EQ(readText(file), GetParam()) << "nothing is written before a change";

  store.set("sharpening", JSONValue(0.5));
  EXPECT_EQ(readText(folder / "settings.json.bad"), GetParam());
  EXPECT_EQ(PreferencesStore(file).numericValue("sharpening"), 0.5);
  store.set("sharpening", JSONValue(0.6));
  // The second change finds valid settings at the path. Moving those aside would overwrite the
  // kept original with the store's own output.
  EXPECT_EQ(readText(folder / "settings.json.bad"), GetParam()) << "moved aside once only";
}

// Includes texts that are valid JSON but not an object, such as an array or a bare string:
// settings need keys, so these count as unreadable too.
INSTANTIATE_TEST_SUITE_P(Contents, UnreadableSettingsTest,
                         ::testing::Values("{\"sharpening\": 0.3,", "[1, 2]", "\"text\"", "", "\x89PNG\r\n\x1a\n",
                                           "{\"a\": NaN}"));

TEST(PreferencesStoreTest, AnEarlierBadFileIsKeptToo) {
  TemporaryFolder folder;
  const fs::path file = folder / "settings.json";
  writeText(folder / "settings.json.bad", "first");
  writeText(file, "second");
  PreferencesStore store(file);
  store.set("k", JSONValue(true));
  EXPECT_EQ(readText(folder / "settings.json.bad"), "first");
  // The first free name is taken, so an older rescued file is not overwritten by a newer one.
  EXPECT_EQ(readText(folder / "settings.json (2).bad"), "second");
}

TEST(PreferencesStoreTest, ASymbolicLinkIsFollowedAndKept) {
  TemporaryFolder folder;
  fs::create_directories(folder / "dotfiles");
  writeText(folder / "dotfiles/orbisk.json", "{\"output\": \"folder\"}");
  const fs::path file = folder / "settings.json";
  fs::create_symlink(folder / "dotfiles/orbisk.json", file);
  PreferencesStore store(file);
  EXPECT_EQ(store.stringValue("output"), "folder");
  store.set("compression", JSONValue("lossless"));
  // Renaming a new file over the path would replace the link with a plain file, so the write has
  // to go to the link's target.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(PreferencesStore(folder / "dotfiles/orbisk.json").stringValue("compression"), "lossless");
}

// Makes the store of `file` on another thread. A store that is still reading after a few seconds
// is stuck in open() on a FIFO: the test fails, and a writer is opened to set the reader free.
std::unique_ptr<PreferencesStore> storeWithin(const fs::path& file) {
  // The path is captured by value, so the thread does not depend on the caller's reference.
  auto making = std::async(std::launch::async, [file] { return std::make_unique<PreferencesStore>(file); });
  if (making.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << file << " did not return";
    // Opening the write end wakes the blocked reader, and closing it gives that reader end of
    // file. O_NONBLOCK keeps this thread from blocking in turn when no reader is left.
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  // Waits for the thread, and passes on an exception thrown while the store was made.
  return making.get();
}

// What is at `path` itself (a link is not followed): its type and identity.
struct Identity {
  mode_t type = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const fs::path& path) {
  struct stat info {};
  // Nothing there gives all zeros, which differs from the identity of an existing file because its
  // type is not zero.
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {static_cast<mode_t>(info.st_mode & S_IFMT), info.st_dev, info.st_ino};
}

// Every name below `folder`, for showing that nothing was added, moved or renamed.
std::vector<std::string> namesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  // Links to folders are listed but not entered by default, so each name appears once.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).string());
  // Directory order is unspecified; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Things that are not a settings file and must never be opened for reading, moved or replaced.
struct OddFile {
  const char* kind;
  // Makes one at `path`; false with `whyNot` when this system does not allow it.
  std::function<bool(const fs::path& path, std::string& whyNot)> make;
};

// GoogleTest prints parameters in its messages; the name is more useful there than the bytes of a
// std::function.
void PrintTo(const OddFile& odd, std::ostream* out) { *out << odd.kind; }

const std::vector<OddFile>& oddFiles() {
  // Built on first use, because the list is needed while the tests are being registered, before
  // main() runs them.
  static const std::vector<OddFile> all = {
      {"FIFO", [](const fs::path& path, std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"socket",
       [](const fs::path& path, std::string& whyNot) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The path needs room for a closing zero byte, so a length equal to the array is already
         // too long. The zeroed address supplies that byte after the copy.
         if (path.native().size() >= sizeof address.sun_path) {
           whyNot = "temporary path too long for a socket";
           return false;
         }
         path.native().copy(address.sun_path, path.native().size());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         // bind() is what creates the entry in the folder. It stays there after the descriptor is
         // closed, so no listener is needed.
         const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) ::close(fd);
         return bound;
       }},
      {"folder", [](const fs::path& path, std::string&) { return fs::create_directory(path); }},
      {"device",
       [](const fs::path& path, std::string& whyNot) {
         // The null device's numbers; only a privileged process may make one.
         if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) return true;
         whyNot = "cannot make a device node here";
         return false;
       }},
  };
  return all;
}

class OddSettingsFileTest : public ::testing::TestWithParam<std::tuple<OddFile, bool>> {};

// At the store's place, or behind a link there: read as unreadable at once, and left exactly as
// it is by every write.
TEST_P(OddSettingsFileTest, IsNeverOpenedMovedOrReplaced) {
  const auto& [odd, linked] = GetParam();
  TemporaryFolder folder;
  const fs::path file = folder / "orbisk/settings.json";
  fs::create_directories(file.parent_path());
  fs::create_directories(folder / "elsewhere");
  // What must stay untouched: the odd file itself, either directly at the store's path or in
  // another folder with a link leading to it.
  const fs::path thing = linked ? folder / "elsewhere/thing" : file;
  std::string whyNot;
  if (!odd.make(thing, whyNot)) {
    // A reason means the system does not allow this kind, so the test is skipped; a failure
    // without a reason is a real error.
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    FAIL() << "cannot make a " << odd.kind << ": " << std::strerror(errno);
  }
  if (linked) fs::create_symlink(thing, file);
  // Both snapshots are taken after the link is made and before the store exists, so any difference
  // later comes from the store.
  const Identity before = identityOf(thing);
  const std::vector<std::string> namesBefore = namesBelow(folder.path());

  // Made on another thread with a time limit, since a plain open() of the FIFO would hang the
  // whole test run.
  const auto store = storeWithin(file);
  EXPECT_TRUE(store->wasUnreadable());
  EXPECT_TRUE(store->values().empty());
  // The change throws because it cannot be saved, yet the value is set in memory first, so the
  // running program goes on with it.
  EXPECT_THROW(store->set("sharpening", JSONValue(0.5)), fs::filesystem_error);
  EXPECT_EQ(store->numericValue("sharpening"), 0.5) << "kept in memory";
  // A second attempt must fail the same way; the first failure may not leave the store believing
  // that the path is now free.
  EXPECT_THROW(store->set("sharpening", JSONValue(0.6)), fs::filesystem_error);

  EXPECT_EQ(identityOf(thing), before);
  if (linked) {
    // The link still leads to the same place, so it was not swapped for a settings file either.
    EXPECT_EQ(fs::read_symlink(file), thing);
  }
  EXPECT_EQ(namesBelow(folder.path()), namesBefore) << "nothing moved aside, nothing left behind";
}

// Each of the four kinds runs with and without a link, eight tests in all, with names such as
// FIFOBehindALink.
INSTANTIATE_TEST_SUITE_P(Kinds, OddSettingsFileTest, ::testing::Combine(::testing::ValuesIn(oddFiles()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).kind) +
                                  (std::get<1>(info.param) ? "BehindALink" : "AtItsPlace");
                         });

// Differs from a broken file at the store's own path, which is moved aside: behind a link the file
// may belong to another program, so the store refuses to save instead.
TEST(PreferencesStoreTest, ALinkedFileThatHoldsNoSettingsIsNeitherMovedNorReplaced) {
  TemporaryFolder folder;
  const std::string other = "# another program's configuration\nkey = value\n";
  writeText(folder / "elsewhere/other.conf", other);
  const fs::path file = folder / "orbisk/settings.json";
  fs::create_directories(file.parent_path());
  fs::create_symlink(folder / "elsewhere/other.conf", file);
  const Identity before = identityOf(folder / "elsewhere/other.conf");

  PreferencesStore store(file);
  EXPECT_TRUE(store.wasUnreadable());
  EXPECT_THROW(store.set("compression", JSONValue("lossless")), fs::filesystem_error);
  EXPECT_EQ(store.stringValue("compression"), "lossless");
  // The contents and the identity are both checked, since a copy moved back into place would have
  // the same text but another inode.
  EXPECT_EQ(readText(folder / "elsewhere/other.conf"), other);
  EXPECT_EQ(identityOf(folder / "elsewhere/other.conf"), before);
  EXPECT_EQ(fs::read_symlink(file), folder / "elsewhere/other.conf");
  EXPECT_EQ(namesBelow(folder.path()),
            (std::vector<std::string>{"elsewhere", "elsewhere/other.conf", "orbisk", "orbisk/settings.json"}));
}

TEST(PreferencesStoreTest, ALinkToAFileNotMadeYetGetsItAtItsTarget) {
  TemporaryFolder folder;
  fs::create_directories(folder / "dotfiles");
  const fs::path file = folder / "orbisk/settings.json";
  fs::create_directories(file.parent_path());
  fs::create_symlink(folder / "dotfiles/orbisk.json", file);
  PreferencesStore store(file);
  // A link whose target is missing counts as a missing file, not as a broken one, so saving is
  // allowed.
  EXPECT_FALSE(store.wasUnreadable());
  store.set("output", JSONValue("replace"));
  EXPECT_TRUE(fs::is_symlink(file));
  // symlink_status() does not follow links, so this shows a real file at the target and not a
  // further link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "dotfiles/orbisk.json")));
  EXPECT_EQ(PreferencesStore(file).stringValue("output"), "replace");
}

TEST(PreferencesStoreTest, AFailedWriteKeepsTheValueInMemoryAndTheOldFileWhole) {
  TemporaryFolder folder;
  const fs::path file = folder / "settings.json";
  writeText(file, "{\"sharpening\": 0.1}");
  // Made before the folder is protected, so that the old value is loaded and just the write can
  // fail.
  PreferencesStore store(file);
  std::string whyNot;
  // Declared after the folder and therefore destroyed before it, so the protection object is gone
  // by the time the folder is cleaned up.
  const auto guard = testing::WriteProtection::protect(folder.path(), whyNot);
  if (!guard) GTEST_SKIP() << whyNot;
  EXPECT_THROW(store.set("sharpening", JSONValue(0.9)), fs::filesystem_error);
  EXPECT_EQ(store.numericValue("sharpening"), 0.9);
  // The old text is intact, so a failed write does not truncate the file first.
  EXPECT_EQ(readText(file), "{\"sharpening\": 0.1}");
}

struct NumericCase {
  const char* json;
  // Empty when the stored value does not count as a number.
  std::optional<double> expected;
};

class NumericReadTest : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericReadTest, NumbersAndWhollyNumericTextsOnly) {
  TemporaryFolder folder;
  writeText(folder / "settings.json", std::string("{\"v\": ") + GetParam().json + "}");
  EXPECT_EQ(PreferencesStore(folder / "settings.json").numericValue("v"), GetParam().expected) << GetParam().json;
}

// Texts may have spaces around the number, a plus sign or an exponent, but the whole text must be
// a decimal number: "12abc", hexadecimal and a decimal comma are refused. Results must also be
// finite, so 1e999 is refused both as a text and as a JSON number, although the parser itself
// reads it as infinity. Booleans do not count as 1 or 0.
INSTANTIATE_TEST_SUITE_P(
    Values, NumericReadTest,
    ::testing::Values(NumericCase{"1.7", 1.7}, NumericCase{"-3", -3.0}, NumericCase{"\"0.25\"", 0.25},
                      NumericCase{"\" 12345.9 \"", 12345.9}, NumericCase{"\"+2\"", 2.0}, NumericCase{"\"1e3\"", 1000.0},
                      NumericCase{"\"nan\"", std::nullopt}, NumericCase{"\"inf\"", std::nullopt},
                      NumericCase{"\"-Infinity\"", std::nullopt}, NumericCase{"\"1e999\"", std::nullopt},
                      NumericCase{"1e999", std::nullopt}, NumericCase{"\"0x10\"", std::nullopt},
                      NumericCase{"\"12abc\"", std::nullopt}, NumericCase{"\"0,5\"", std::nullopt},
                      NumericCase{"\"\"", std::nullopt}, NumericCase{"true", std::nullopt},
                      NumericCase{"null", std::nullopt}, NumericCase{"[1]", std::nullopt}));

struct LocationCase {
  const char* json;
  std::optional<fs::path> expected;
};

class FileLocationReadTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(FileLocationReadTest, LocalFileURLsAndAbsolutePathsOnly) {
  TemporaryFolder folder;
  writeText(folder / "settings.json", std::string("{\"v\": ") + GetParam().json + "}");
  EXPECT_EQ(PreferencesStore(folder / "settings.json").fileLocationValue("v"), GetParam().expected)
      << GetParam().json;
}

// The scheme is matched without regard to case, and the host may be absent or localhost; another
// host would not name a local file. Escapes are decoded byte by byte, so %C3%A9 gives two bytes. A
// cut-off escape such as %2 is refused, as is %00, since a path cannot hold a zero byte. The slash
// at the end of a folder is kept.
INSTANTIATE_TEST_SUITE_P(
    Values, FileLocationReadTest,
    ::testing::Values(LocationCase{"\"file:///home/me/Export%20Folder/\"", fs::path("/home/me/Export Folder/")},
                      LocationCase{"\"file://localhost/srv/x\"", fs::path("/srv/x")},
                      LocationCase{"\"FILE:///a/%C3%A9\"", fs::path("/a/\xC3\xA9")},
                      LocationCase{"\"/plain/path\"", fs::path("/plain/path")},
                      LocationCase{"\"file://server/share\"", std::nullopt},
                      LocationCase{"\"https://example.org/x\"", std::nullopt},
                      LocationCase{"\"relative/folder\"", std::nullopt}, LocationCase{"\"file:///a%2\"", std::nullopt},
                      LocationCase{"\"file:///a%00b\"", std::nullopt}, LocationCase{"\"file://\"", std::nullopt},
                      LocationCase{"\"\"", std::nullopt}, LocationCase{"42", std::nullopt},
                      LocationCase{"{\"url\": \"file:///x\"}", std::nullopt}));

TEST(PreferencesStoreTest, FileURLsCarryAnyFileNameBytes) {
  // File names on Linux are bytes, not text: \xff is not valid UTF-8 anywhere, while #, ? and %
  // have a meaning of their own in URLs. Leaving any of these unescaped would cut or change the
  // path on the way back.
  const fs::path odd("/tmp/Ünï code/#1?%&\xff\x01/x");
  const std::string url = PreferencesStore::fileURL(odd);
  EXPECT_EQ(url.find_first_of(" #?\xff"), std::string::npos) << url;
  // Decoding must give back the same bytes, including the control character and the percent sign.
  EXPECT_EQ(PreferencesStore::locationFromFileURL(url), odd);
}

TEST(PreferencesStoreTest, LocationsFollowXDGConfigHome) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv() can invalidate the pointer; afterwards the pointer is just tested for
  // null, to tell an unset variable from an empty one.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(PreferencesStore::defaultLocation(), fs::path("/cfg/orbisk/settings.json"));
  EXPECT_EQ(PreferencesStore::velkinLocation(), fs::path("/cfg/velkin/settings.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  const char* home = std::getenv("HOME");
  // The fallback can be predicted here when HOME is an absolute path, so the check is left out
  // otherwise.
  if (home && home[0] == '/') {
    EXPECT_EQ(PreferencesStore::defaultLocation(), fs::path(home) / ".config/orbisk/settings.json");
  }
  if (previous) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace orbisk
