/*
 * Checks how names and paths are ordered, and how a scan turns dropped files and folders into a
 * sorted list of photos, a count of ignored files and a list of failed items. The name tests call
 * the comparison directly in both directions. The scan tests build a small tree in a temporary
 * folder, hand some of its paths to FileScanner::scan and compare the result through listed(),
 * which makes the paths relative to the tree's base. That base has to be canonical, because the
 * scan reports resolved locations. Most trees are rows of one table, while pipes, missing items,
 * filters, cancelling and a large tree have tests of their own.
 */
#include "OrbiskCore/pipeline/file_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OrbiskCore/platform/natural_order.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// ---- natural order ----

struct OrderCase {
  std::string before;
  std::string after;
};

class NaturalOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NaturalOrder, OrdersTheFirstBeforeTheSecond) {
  const auto& [before, after] = GetParam();
  // Both directions are checked because a comparison that always answered "less" would pass the
  // first line alone. The third call makes sure that a name equals itself, which sorting relies
  // on.
  EXPECT_LT(naturalCompare(before, after), 0);
  EXPECT_GT(naturalCompare(after, before), 0);
  EXPECT_EQ(naturalCompare(before, before), 0);
}

// Digit runs compare by value, so 2 comes before 10. The two long numbers have more than twenty
// digits, beyond what a 64-bit integer holds, so the comparison must not depend on converting
// them. "photo 007" and "photo 7" are equal by value and fall back to bytes, where '0' comes
// before '7', whereas "photo 7" precedes "photo 008" by value. The accented name starts with byte
// 0xC3 and so follows "z".
INSTANTIATE_TEST_SUITE_P(Names, NaturalOrder,
                         ::testing::Values(OrderCase{"photo 2.jpg", "photo 10.jpg"},
                                           OrderCase{"Apple.jpg", "apple2.jpg"},
                                           OrderCase{"apple.jpg", "Banana.jpg"},
                                           OrderCase{"IMG_9.jpg", "img_10.jpg"},
                                           OrderCase{"x99999999999999999999999.jpg", "x100000000000000000000000.jpg"},
                                           OrderCase{"a", "a1"},
                                           // equal by value and case: plain bytes decide
                                           OrderCase{"A.jpg", "a.jpg"},
                                           OrderCase{"photo 007.jpg", "photo 7.jpg"},
                                           OrderCase{"photo 7.jpg", "photo 008.jpg"},
                                           OrderCase{"z.jpg", "\xC3\xA9t\xC3\xA9.jpg"}));

TEST(NaturalPathOrder, ComparesComponentByComponent) {
  std::vector<fs::path> paths = {"/p/Trip 2/a.jpg", "/p/Trip/x.jpg", "/p/Trip/Day 10/a.jpg",
                                 "/p/Trip/Day 9/b.jpg", "/p/trip/y.jpg", "/p/Trip"};
  // Compared as whole strings, "/p/Trip 2/a.jpg" would come before "/p/Trip/x.jpg", because a
  // space sorts before a slash. Component by component, "Trip" is shorter than "Trip 2" and goes
  // first with everything below it. "Trip" and "trip" differ only in case, so bytes decide between
  // them and "trip" still comes before "Trip 2".
  std::sort(paths.begin(), paths.end(), naturalPathLess);
  EXPECT_EQ(paths, (std::vector<fs::path>{"/p/Trip", "/p/Trip/Day 9/b.jpg", "/p/Trip/Day 10/a.jpg", "/p/Trip/x.jpg",
                                          "/p/trip/y.jpg", "/p/Trip 2/a.jpg"}));
}

// ---- scanner ----

void touch(const fs::path& path) {
  // Creating folders that already exist is no error, so a case may list files of one folder in any
  // order.
  fs::create_directories(path.parent_path());
  // Text files and hidden files get these same JPEG start bytes, and "notes.txt" is still expected
  // to be ignored: the name decides, not the content.
  testing::writeFile(path, {0xFF, 0xD8, 0xFF});
}

// The scan's files as (path relative to `base`, relative path) pairs.
std::vector<std::pair<std::string, std::string>> listed(const ScanResult& result, const fs::path& base) {
  std::vector<std::pair<std::string, std::string>> out;
  // lexically_relative works on the text of the paths alone and resolves no links. If base were
  // spelled differently from the scan's paths, the outcome would be full of ".." and match
  // nothing.
  for (const InputFile& file : result.files) out.emplace_back(file.path.lexically_relative(base).string(), file.relativePath);
  return out;
}

using Listing = std::vector<std::pair<std::string, std::string>>;

// One tree, one drop: what is listed (in order) and how many items are counted as ignored.
struct ScanCase {
  std::string name;
  std::vector<std::string> files;                           // made below the base folder
  std::vector<std::pair<std::string, std::string>> links;  // link -> target text
  std::vector<std::string> dropped;                        // relative to the base folder
  // Joined to the base as written, without tidying, so that a row can pass a roundabout spelling
  // such as "Export/../Export/".
  std::optional<std::string> excluding;
  Listing expected;  // (path relative to the base, relativePath)
  int64_t ignored = 0;
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, ListsWhatIsExpected) {
  const ScanCase& c = GetParam();
  TemporaryFolder folder;
  // The temporary folder may itself be reached through a link. Resolving it first lets the listed
  // paths start with the same text as the base.
  const fs::path base = fs::canonical(folder.path());
  for (const auto& file : c.files) touch(base / file);
  for (const auto& [link, target] : c.links) {
    fs::create_directories((base / link).parent_path());
    // The target is stored as text and resolved from the folder that holds the link:
    // "../Elsewhere/a.jpg" in Trip/link.jpg leads to Elsewhere/a.jpg beside Trip. The target need
    // not exist, which is how the dangling links and loops are made.
    fs::create_symlink(target, base / link);
  }
  std::vector<fs::path> dropped;
  for (const auto& item : c.dropped) dropped.push_back(base / item);
  std::optional<fs::path> excluding;
  if (c.excluding) excluding = base / *c.excluding;

  const CancellationToken token;
  const ScanResult result = FileScanner::scan(dropped, excluding, token);
  EXPECT_EQ(listed(result, base), c.expected);
  EXPECT_EQ(result.ignored, c.ignored);
  // The streamed part is evaluated only when the check fails, that is when the list has an
  // element, so front() is not called on an empty list.
  EXPECT_TRUE(result.errors.empty()) << result.errors.front().message();
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ScanTable,
    ::testing::Values(
        ScanCase{"ExtensionsCompareLowerCased",
                 {"a.JPG", "B.Heic", "c.jpe", "d.heif", "e.Jpeg", "notes.txt", "f.png", "noextension", "g.jpg.txt"},
                 {},
                 {"a.JPG", "B.Heic", "c.jpe", "d.heif", "e.Jpeg", "notes.txt", "f.png", "noextension", "g.jpg.txt"},
                 std::nullopt,
                 {{"a.JPG", "a.JPG"}, {"B.Heic", "B.Heic"}, {"c.jpe", "c.jpe"}, {"d.heif", "d.heif"},
                  {"e.Jpeg", "e.Jpeg"}},
                 4},
        ScanCase{"NestedFoldersKeepTheDroppedFolderName",
                 {"Trip/Day 1/x.jpg", "Trip/y.jpeg", "Trip/z.txt", "Trip/Day 1/Evening/w.heic", "Trip/Empty/.keep"},
                 {},
                 {"Trip"},
                 std::nullopt,
                 {{"Trip/Day 1/Evening/w.heic", "Trip/Day 1/Evening/w.heic"},
                  {"Trip/Day 1/x.jpg", "Trip/Day 1/x.jpg"},
                  {"Trip/y.jpeg", "Trip/y.jpeg"}},
                 1},
        ScanCase{"GeneratedFoldersOfBothEditionsArePruned",
                 {"Trip/keep.jpg", "Trip/Orbisk Optimized/a.jpg", "Trip/.Orbisk Backups/b.jpg",
                  "Trip/Velkin Optimized/c.jpg", "Trip/.Velkin Backups/d.jpg", "Trip/Day/Orbisk Optimized/e.jpg",
                  "Trip/Day/Orbisk Optimized/notes.txt", "Other/Velkin Optimized"},
                 {},
                 {"Trip", "Other"},
                 std::nullopt,
                 {{"Trip/keep.jpg", "Trip/keep.jpg"}},
                 0},
        ScanCase{"HiddenItemsAreNeitherListedNorCounted",
                 {"Trip/.hidden.jpg", "Trip/.folder/a.jpg", "Trip/.folder/b.txt", "Trip/.notes", "Trip/seen.jpg"},
                 {},
                 {"Trip"},
                 std::nullopt,
                 {{"Trip/seen.jpg", "Trip/seen.jpg"}},
                 0},
        ScanCase{"LinksInsideAFolderAreNeitherFollowedNorCounted",
                 {"Trip/real.jpg", "Elsewhere/a.jpg", "Elsewhere/b.txt"},
                 {{"Trip/link.jpg", "../Elsewhere/a.jpg"},
                  {"Trip/folder link", "../Elsewhere"},
                  {"Trip/dangling.jpg", "missing.jpg"},
                  {"Trip/loop", "loop"},
                  {"Trip/up", ".."}},
                 {"Trip"},
                 std::nullopt,
                 {{"Trip/real.jpg", "Trip/real.jpg"}},
                 0},
        ScanCase{"ADroppedLinkIsResolvedToItsTarget",
                 {"Photos/IMG_1.jpg", "Folder/x.jpg"},
                 {{"shortcut.jpg", "Photos/IMG_1.jpg"}, {"folder link", "Folder"}},
                 {"shortcut.jpg", "folder link"},
                 std::nullopt,
                 {{"Folder/x.jpg", "Folder/x.jpg"}, {"Photos/IMG_1.jpg", "IMG_1.jpg"}},
                 0},
        ScanCase{"ADroppedLinkThatLeadsNowhereIsIgnored",
                 {},
                 {{"dangling.jpg", "missing.jpg"}, {"loop.jpg", "loop.jpg"}},
                 {"dangling.jpg", "loop.jpg"},
                 std::nullopt,
                 {},
                 2},
        ScanCase{"AFileDroppedBeforeItsFolderKeepsItsName",
                 {"Trip/a.jpg", "Trip/b.jpg"},
                 {},
                 {"Trip/a.jpg", "Trip", "Trip/b.jpg", "Trip/./a.jpg"},
                 std::nullopt,
                 {{"Trip/a.jpg", "a.jpg"}, {"Trip/b.jpg", "Trip/b.jpg"}},
                 0},
        ScanCase{"AFolderAndItsSubfolderListEachFileOnce",
                 {"Trip/Day/a.jpg"},
                 {},
                 {"Trip", "Trip/Day", "Trip"},
                 std::nullopt,
                 {{"Trip/Day/a.jpg", "Trip/Day/a.jpg"}},
                 0},
        ScanCase{"TheExportFolderInsideADroppedFolderIsSkipped",
                 {"Trip/a.jpg", "Trip/Export/b.jpg", "Trip/Export/c.txt", "Trip/Exported/d.jpg"},
                 {},
                 {"Trip"},
                 "Trip/Export",
                 {{"Trip/a.jpg", "Trip/a.jpg"}, {"Trip/Exported/d.jpg", "Trip/Exported/d.jpg"}},
                 0},
        ScanCase{"TheExportFolderDroppedItselfIsScanned",
                 {"Export/b.jpg", "Export/Sub/c.jpg"},
                 {},
                 {"Export"},
                 "Export/../Export/",
                 {{"Export/b.jpg", "Export/b.jpg"}, {"Export/Sub/c.jpg", "Export/Sub/c.jpg"}},
                 0},
        ScanCase{"AFolderInsideTheExportFolderYieldsNothing",
                 {"Export/Sub/c.jpg"},
                 {},
                 {"Export/Sub"},
                 "Export",
                 {},
                 0},
        ScanCase{"FilesAreSortedInNaturalOrder",
                 {"Set/photo 10.jpg", "Set/photo 2.jpg", "Set/apple2.jpg", "Set/Apple.jpg", "Set/banana.JPG",
                  "Set 2/a.jpg"},
                 {},
                 {"Set 2", "Set"},
                 std::nullopt,
                 {{"Set/Apple.jpg", "Set/Apple.jpg"},
                  {"Set/apple2.jpg", "Set/apple2.jpg"},
                  {"Set/banana.JPG", "Set/banana.JPG"},
                  {"Set/photo 2.jpg", "Set/photo 2.jpg"},
                  {"Set/photo 10.jpg", "Set/photo 10.jpg"},
                  {"Set 2/a.jpg", "Set 2/a.jpg"}},
                 0},
        ScanCase{"NamesThatAreNotUTF8AreListed",
                 {"Trip/caf\xE9.jpg", "Trip/\xFF\xFE/x.heic"},
                 {},
                 {"Trip"},
                 std::nullopt,
                 {{"Trip/caf\xE9.jpg", "Trip/caf\xE9.jpg"}, {"Trip/\xFF\xFE/x.heic", "Trip/\xFF\xFE/x.heic"}},
                 0}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST(FileScanner, SpecialFilesArePassedOverWithoutCounting) {
  TemporaryFolder folder;
  touch(folder / "Trip/a.jpg");
  // The pipe has a photo's extension, so only its type can rule it out. Opening a pipe for reading
  // normally waits for a writer, so a scan that looked inside would hang here.
  ASSERT_EQ(::mkfifo((folder / "Trip/pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "dropped pipe.jpg").c_str(), 0600), 0);
  const CancellationToken token;
  const ScanResult result = FileScanner::scan({folder / "Trip", folder / "dropped pipe.jpg"}, std::nullopt, token);
  // A fatal check, because the next line indexes the list; a wrong count must end the test before
  // that.
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].relativePath, "Trip/a.jpg");
  EXPECT_EQ(result.ignored, 0);
  EXPECT_TRUE(result.errors.empty());
}

TEST(FileScanner, AMissingItemBecomesOneFailedResultAndTheScanGoesOn) {
  TemporaryFolder folder;
  touch(folder / "a.jpg");
  // The folder "gone" is never made, so this path fails at its parent, and the third item, "gone"
  // itself, fails as well.
  const fs::path missing = folder / "gone" / "b.jpg";
  const CancellationToken token;
  const ScanResult result = FileScanner::scan({missing, folder / "a.jpg", folder / "gone"}, std::nullopt, token);
  ASSERT_EQ(result.files.size(), 1u);
  ASSERT_EQ(result.errors.size(), 2u);
  // Failures keep the order in which the items were dropped, and each carries the path as it was
  // given.
  EXPECT_EQ(result.errors[0].input(), missing);
  EXPECT_EQ(result.errors[0].status(), ResultStatus::failed);
  EXPECT_NE(result.errors[0].message().find("No such file or directory"), std::string::npos)
      << result.errors[0].message();
  EXPECT_EQ(result.errors[1].input(), folder / "gone");
}

// A filter shares out photos, ignored files and failures by their absolute locations; every
// folder is still walked, and a file reached twice is still listed once.
TEST(FileScanner, AFilterKeepsOnlyWhatItAccepts) {
  TemporaryFolder folder;
  const fs::path base = fs::canonical(folder.path());
  touch(base / "Trip/keep a.jpg");
  touch(base / "Trip/Day 1/keep b.heic");
  touch(base / "Trip/skip c.jpg");
  touch(base / "Trip/keep notes.txt");
  touch(base / "Trip/skip notes.txt");
  fs::create_symlink("nowhere", base / "keep dangling.jpg");
  // "keep a.jpg" is reached through Trip and again by itself, yet is expected once, under the name
  // it got from Trip. The two "gone" paths do not exist: the accepted one becomes a failure and
  // the refused one leaves no trace.
  const std::vector<fs::path> dropped = {base / "Trip", base / "Trip/keep a.jpg", base / "keep gone.jpg",
                                         base / "skip gone.jpg", base / "keep dangling.jpg"};
  std::vector<fs::path> asked;
  const FileScanner::ScanFilter keep = [&](const fs::path& location) {
    // Each location is recorded before it is judged, so the checks at the end can look at
    // everything the scan asked about, refused items included.
    asked.push_back(location);
    return location.filename().string().starts_with("keep");
  };
  const CancellationToken token;
  const ScanResult result = FileScanner::scan(dropped, std::nullopt, token, keep);
  // "Day 1" comes before "keep a.jpg" because the natural order compares d with k without regard
  // to case.
  EXPECT_EQ(listed(result, base), (Listing{{"Trip/Day 1/keep b.heic", "Trip/Day 1/keep b.heic"},
                                            {"Trip/keep a.jpg", "Trip/keep a.jpg"}}));
  EXPECT_EQ(result.ignored, 2);  // "keep notes.txt" and the dangling link
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].input(), base / "keep gone.jpg");
  for (const fs::path& location : asked) EXPECT_TRUE(location.is_absolute()) << location;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), base / "Trip/Day 1"), 0);  // folders are not asked about
}

TEST(FileScanner, ACancelledTokenEndsTheScan) {
  TemporaryFolder folder;
  touch(folder / "a.jpg");
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(FileScanner::scan({folder / "a.jpg"}, std::nullopt, token), CancellationError);
  // With nothing dropped there is no item at which to stop, so even a cancelled token lets the
  // call return normally.
  EXPECT_NO_THROW(FileScanner::scan({}, std::nullopt, token));
}

// A tree of 10000 entries (photos, other files, hidden files, subfolders and links) is scanned
// in one pass; every photo once, every other file counted.
TEST(FileScanner, ManyEntries) {
  TemporaryFolder folder;
  const fs::path root = fs::canonical(folder.path()) / "Many";
  fs::create_directories(root);
  int photos = 0;
  int others = 0;
  for (int d = 0; d < 10; ++d) {
    const fs::path sub = root / ("d" + std::to_string(d));
    fs::create_directory(sub);
    for (int i = 0; i < 1000; ++i) {
      const std::string stem = sub / ("f" + std::to_string(i));
      std::string name;
      // Each of the ten folders gets 200 entries of every kind: two kinds of photo, text files,
      // hidden files and links. That makes 4000 photos and 2000 ignored files, while the 2000
      // hidden files and 2000 links must appear in neither number.
      switch (i % 5) {
        case 0: name = stem + ".jpg"; ++photos; break;
        case 1: name = stem + ".HEIC"; ++photos; break;
        case 2: name = stem + ".txt"; ++others; break;
        case 3: name = (sub / (".h" + std::to_string(i))).string(); break;
        // Each link points to a real photo in the same folder, so following it would list f0.jpg
        // again. The continue belongs to the inner for loop and skips the open below, as there is
        // no file to create.
        case 4: ::symlink("f0.jpg", (stem + ".jpg").c_str()); continue;
      }
      // The files stay empty, so a scan that looked for image data would find no photo at all.
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  const CancellationToken token;
  const ScanResult result = FileScanner::scan({root}, std::nullopt, token);
  EXPECT_EQ(result.files.size(), static_cast<size_t>(photos));
  EXPECT_EQ(result.ignored, others);
  EXPECT_TRUE(result.errors.empty());
  // is_sorted accepts equal neighbours, so it would not notice a photo listed twice; the exact
  // count above covers that.
  EXPECT_TRUE(std::is_sorted(result.files.begin(), result.files.end(),
                             [](const InputFile& a, const InputFile& b) { return naturalPathLess(a.path, b.path); }));
}

}  // namespace
}  // namespace orbisk
