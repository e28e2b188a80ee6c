/*
 * Checks how a compressed photo is turned back into its original from the backup lying beside it.
 * Tests build an OptimizedPhoto, whose constructor writes a photo and runs it through
 * SafeOutput::save, so the backup to restore from is one the saving code really made. A test then
 * disturbs the files, or passes hooks that act at checkpoints or replace system calls, calls
 * restore, and compares the status, the message and the bytes left on disk. Backups and kept
 * compressed files share one folder and are told apart by name prefix.
 */
#include "OrbiskCore/pipeline/original_restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "OrbiskCore/pipeline/safe_output.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk::original_restore_test {
namespace {

namespace fs = std::filesystem;
using OriginalRestore::RestoreResult;
using OriginalRestore::RestoreStatus;
using OriginalRestore::detail::Checkpoint;
using testing::readFile;
using testing::writeFile;

using Bytes = std::vector<uint8_t>;

// The tests use `quality` for versions of one photo and another `seed` for a different picture or
// an edit: photo(95) is the scene's original, photo(40) its compressed form, and photo(30, 9) what
// another program wrote over it.
Bytes photo(int quality, unsigned seed = 1) {
  testing::JPEGRecipe recipe;
  recipe.width = 96;
  recipe.height = 64;
  recipe.quality = quality;
  recipe.seed = seed;
  return testing::makeJPEG(recipe);
}

// Lies far in the past, so a file that bears this time after a restore cannot have got it by being
// written during the test. Whole seconds are enough, because setModified sets the nanoseconds to
// 0.
constexpr time_t kOriginalModified = 1600000000;

// Uses lstat, so a symbolic link is reported as itself and S_ISREG can tell that a restored photo
// is a real file. On failure it records the failure and returns the zeroed struct; gtest's ASSERT
// macros would need a void return type.
struct stat lstatusOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
  return status;
}

// Sets access and modification time alike, and acts on a link itself instead of its target. When
// the call fails, ASSERT_EQ leaves only this helper: the caller runs on with the failure recorded.
void setModified(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Names in a folder, sorted; empty when it does not exist.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks through subfolders too, so a temporary left in the backup folder is found as well as one
// beside the photo.
bool temporaryLeft(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(SafeOutput::kTemporaryPrefix)) return true;
  }
  return false;
}

// The files of ".Orbisk Backups" by kind: backups and kept compressed files, with their bytes.
struct BackupsFolder {
  std::vector<Bytes> backups;
  std::vector<Bytes> kept;
  std::vector<std::string> keptNames;
};

// The names come sorted, and `kept` and `keptNames` grow together, so the same index means the
// same file in both. A missing backup folder gives an empty result, because namesIn returns
// nothing for it.
BackupsFolder backupsIn(const fs::path& folder) {
  BackupsFolder found;
  for (const std::string& name : namesIn(folder / SafeOutput::kBackupFolderName)) {
    const fs::path path = folder / SafeOutput::kBackupFolderName / name;
    // A kept file's name starts with a lowercase word and a backup's with an uppercase UUID, so
    // the prefix alone separates the two kinds.
    if (name.starts_with(OriginalRestore::kCompressedPrefix)) {
      found.kept.push_back(readFile(path));
      found.keptNames.push_back(name);
    } else {
      found.backups.push_back(readFile(path));
    }
  }
  return found;
}

// A photo that Orbisk optimized in place: "Photos/IMG_0001.jpg" holds the smaller bytes, its exact
// backup lies in ".Orbisk Backups" beside it, made by SafeOutput itself.
struct OptimizedPhoto {
  testing::TemporaryFolder root;
  // Members are initialised in the order of their declaration: `folder` needs `root`, and `path`
  // needs `folder`. Moving one of them up would build a path from a member that does not exist
  // yet.
  fs::path folder = root / "Photos";
  fs::path path = folder / "IMG_0001.jpg";
  Bytes original = photo(95);
  Bytes compressed = photo(40);
  CancellationToken token;
  // A descriptor another program would hold, closed with the scene.
  int writer = -1;

  // Runs before the members are destroyed, so the descriptor is closed by the time the temporary
  // folder goes. A value of -1 means that no test opened one.
  ~OptimizedPhoto() {
    if (writer >= 0) ::close(writer);
  }

  OptimizedPhoto() {
    fs::create_directories(folder);
    writeFile(path, original);
    ::chmod(path.c_str(), 0640);
    // Comes after writeFile, which would move the time again, and before the optimization, because
    // SafeOutput gives the backup the photo's mode and times. The checks after a restore rely on
    // both.
    setModified(path, kOriginalModified);
    optimize(original, compressed);
  }

  // Replaces the photo holding `before` by `after`, as an "Optimize originals" run does.
  void optimize(const Bytes& before, const Bytes& after) {
    // `before` must be what the file holds right now: SafeOutput compares the two and raises
    // changedOriginal when they differ. `changed` has to be true, since in replace mode an
    // unchanged photo gets neither a swap nor a backup.
    const SafeOutput::SaveRequest request{.bytes = after,
                                          .original = before,
                                          .input = {path, path.filename().string()},
                                          .output = OutputMode::replace,
                                          .exportFolder = std::nullopt,
                                          .changed = true};
    SafeOutput::save(request, token);
  }

  fs::path backups() const { return folder / SafeOutput::kBackupFolderName; }
  // The one backup made so far.
  fs::path backup() const {
    // Takes the first match by name. Backup names begin with a random UUID, so with two backups
    // their order says nothing about age; tests that make a second one look at backupsIn instead.
    // Without a backup the result is an empty path.
    for (const std::string& name : namesIn(backups())) {
      if (!name.starts_with(OriginalRestore::kCompressedPrefix)) return backups() / name;
    }
    return {};
  }

  // Each call uses the scene's own token, so a test that has cancelled it needs a fresh token for
  // its next restore.
  RestoreResult restore(const OriginalRestore::detail::Hooks& hooks = {}) {
    return OriginalRestore::detail::restore(path, token, hooks);
  }
};

TEST(OriginalRestore, PutsTheBackupBackAndKeepsTheCompressedFile) {
  OptimizedPhoto scene;
  const fs::path backup = scene.backup();
  const RestoreResult result = scene.restore();

  EXPECT_EQ(result.status, RestoreStatus::restored) << result.message;
  EXPECT_EQ(result.message, "Original restored. The compressed version is kept in \u201c.Orbisk Backups\u201d.");
  EXPECT_EQ(result.photo, scene.path);
  EXPECT_EQ(result.backup, backup);
  EXPECT_EQ(result.compressedBytes, static_cast<int64_t>(scene.compressed.size()));
  EXPECT_EQ(result.restoredBytes, static_cast<int64_t>(scene.original.size()));

  // The original's bytes, mode and modification time are back under its name.
  const struct stat restored = lstatusOf(scene.path);
  EXPECT_TRUE(S_ISREG(restored.st_mode));
  EXPECT_EQ(restored.st_mode & 07777, 0640u);
  EXPECT_EQ(restored.st_mtim.tv_sec, kOriginalModified);
  EXPECT_EQ(readFile(scene.path), scene.original);

  // The backup stays; the compressed file is kept beside it under a name that says what it is.
  const BackupsFolder left = backupsIn(scene.folder);
  EXPECT_EQ(left.backups, std::vector<Bytes>{scene.original});
  EXPECT_EQ(left.kept, std::vector<Bytes>{scene.compressed});
  ASSERT_EQ(left.keptNames.size(), 1u);
  EXPECT_TRUE(std::regex_match(left.keptNames.front(), std::regex("compressed-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                                   "[0-9A-F]{4}-[0-9A-F]{12}-IMG_0001\\.jpg")))
      << left.keptNames.front();
  EXPECT_EQ(result.kept, scene.backups() / left.keptNames.front());
  EXPECT_FALSE(temporaryLeft(scene.root.path()));
  // The dot sorts before the letters, so the folder comes first. Comparing the full list also
  // shows that nothing else was left beside the photo.
  EXPECT_EQ(namesIn(scene.folder), (std::vector<std::string>{".Orbisk Backups", "IMG_0001.jpg"}));

  // Once more: the photo already is its original, and nothing moves.
  const RestoreResult again = scene.restore();
  EXPECT_EQ(again.status, RestoreStatus::alreadyOriginal);
  EXPECT_EQ(again.message, "Already the original. Nothing was changed.");
  EXPECT_EQ(readFile(scene.path), scene.original);
  // Still one kept file: a second swap would have added another under a new UUID.
  EXPECT_EQ(backupsIn(scene.folder).kept.size(), 1u);
}

// What one photo's situation gives: the result and what is left on disk.
struct Situation {
  const char* name;
  // Runs on a scene that is already optimized, before the restore, and turns it into the situation
  // that `name` describes.
  std::function<void(OptimizedPhoto&)> arrange;
  RestoreStatus status;
  const char* message;
  // What the photo's name holds afterwards: the compressed bytes unless restored.
  bool photoRestored = false;
};

// The old file has to go first, because create_symlink fails when the name is taken. `path`
// becomes the link and `target` is where it leads.
void replaceBySymlink(const fs::path& path, const fs::path& target) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

TEST(OriginalRestore, EachSituationHasItsOutcome) {
  const auto future = [] { return ::time(nullptr) + 3600; };
  const std::vector<Situation> situations = {
      {"never optimized: no backup folder",
       [](OptimizedPhoto& s) {
         fs::remove_all(s.backups());
         writeFile(s.path, s.compressed);
       },
       RestoreStatus::noBackup, "No backup of this photo in \u201c.Orbisk Backups\u201d."},
      {"only other photos' backups",
       [](OptimizedPhoto& s) { fs::rename(s.backup(), s.backups() / (Uuid::random().string() + "-IMG_0002.jpg")); },
       RestoreStatus::noBackup, "No backup of this photo in \u201c.Orbisk Backups\u201d."},
      {"edited by another program after compression",
       [&](OptimizedPhoto& s) {
         // The time is set after the write, which would otherwise stamp the file with the present.
         // One hour ahead puts the edit clearly after the moment the backup was made, so the case
         // does not depend on how finely the file system records times.
         writeFile(s.path, photo(30, 9));
         setModified(s.path, future());
       },
       RestoreStatus::leftAlone,
       "This photo changed after Orbisk compressed it. It was left untouched; its backup stays in "
       "\u201c.Orbisk Backups\u201d."},
      {"replaced by a file no smaller than the backup",
       [](OptimizedPhoto& s) { writeFile(s.path, photo(98, 9)); }, RestoreStatus::leftAlone,
       "This photo changed after Orbisk compressed it. It was left untouched; its backup stays in "
       "\u201c.Orbisk Backups\u201d."},
      {"another program has the photo open for writing",
       [](OptimizedPhoto& s) { s.writer = ::open(s.path.c_str(), O_WRONLY | O_CLOEXEC); }, RestoreStatus::leftAlone,
       "Another program has this photo open for writing. It was left untouched."},
      {"photo is a symbolic link",
       [](OptimizedPhoto& s) {
         // The target holds the very bytes of the compressed photo, so reading through the link
         // would look like a normal optimized photo. The refusal has to come from the link itself.
         writeFile(s.root / "elsewhere.jpg", s.compressed);
         replaceBySymlink(s.path, s.root / "elsewhere.jpg");
       },
       RestoreStatus::leftAlone, "This photo is a link. Orbisk restores nothing through links; it was left untouched."},
      {"backup is a symbolic link",
       [](OptimizedPhoto& s) {
         writeFile(s.root / "backup.jpg", s.original);
         replaceBySymlink(s.backup(), s.root / "backup.jpg");
       },
       RestoreStatus::leftAlone,
       "Its backup in \u201c.Orbisk Backups\u201d is a link. Orbisk restores nothing through links; the photo was "
       "left untouched."},
      {"backup folder is a symbolic link",
       [](OptimizedPhoto& s) {
         // A complete backup still exists behind the link, so following it would let the restore
         // go through. Only a check of the folder itself gives the expected outcome.
         fs::rename(s.backups(), s.root / "real backups");
         fs::create_directory_symlink(s.root / "real backups", s.backups());
       },
       RestoreStatus::leftAlone, "\".Orbisk Backups\" is a link, not a folder. Orbisk saves nothing through links; the original is untouched."},
      {"copied elsewhere: the backup's status-change time is later than the photo's modification",
       [](OptimizedPhoto& s) { setModified(s.path, kOriginalModified - 100); }, RestoreStatus::restored,
       OriginalRestore::kRestoredMessage, true},
  };
  for (const Situation& situation : situations) {
    SCOPED_TRACE(situation.name);
    OptimizedPhoto scene;
    situation.arrange(scene);
    // A link counts as empty bytes both here and in the comparison after the restore. That
    // comparison therefore still fails if the link has been turned into a regular photo, which
    // would read as non-empty.
    const Bytes before = fs::is_symlink(scene.path) ? Bytes() : readFile(scene.path);
    const BackupsFolder backupsBefore = fs::is_symlink(scene.backups()) ? BackupsFolder() : backupsIn(scene.folder);

    const RestoreResult result = scene.restore();
    EXPECT_EQ(result.status, situation.status) << result.message;
    EXPECT_EQ(result.message, situation.message);
    if (situation.photoRestored) {
      EXPECT_EQ(readFile(scene.path), scene.original);
    } else {
      EXPECT_EQ(fs::is_symlink(scene.path) ? Bytes() : readFile(scene.path), before);
      if (!fs::is_symlink(scene.backups())) {
        const BackupsFolder after = backupsIn(scene.folder);
        EXPECT_EQ(after.backups, backupsBefore.backups);
        EXPECT_TRUE(after.kept.empty());
      }
    }
    EXPECT_FALSE(temporaryLeft(scene.root.path()));
  }
}

// A name so long that SafeOutput shortened its backup's name to fit the UUID: the backup is still
// found, and the kept file's name is shortened the same way.
TEST(OriginalRestore, LongNamesFindTheirShortenedBackups) {
  OptimizedPhoto scene;
  // The name has 240 + 4 = 244 bytes. A UUID and its hyphen add 37, which makes 281, and a file
  // name on common Linux file systems may have 255. The kept file's longer prefix needs 48 more
  // bytes, so that name must be cut too.
  const fs::path longPath = scene.folder / (std::string(240, 'n') + ".jpg");
  fs::rename(scene.path, longPath);
  // Drops the backup that the constructor made for the short name, so scene.backup() can only find
  // the one made for the long name.
  fs::remove_all(scene.backups());
  scene.path = longPath;
  writeFile(scene.path, scene.original);
  scene.optimize(scene.original, scene.compressed);
  // Compares with the uncut length of 281 bytes, to be sure that the backup's name really was
  // shortened and the test covers what it is for.
  ASSERT_LT(scene.backup().filename().string().size(), 37 + longPath.filename().string().size());

  const RestoreResult result = scene.restore();
  EXPECT_EQ(result.status, RestoreStatus::restored) << result.message;
  EXPECT_EQ(readFile(scene.path), scene.original);
  ASSERT_TRUE(result.kept);
  EXPECT_LE(result.kept->filename().string().size(), 255u);
  EXPECT_EQ(readFile(*result.kept), scene.compressed);
  EXPECT_EQ(scene.restore().status, RestoreStatus::alreadyOriginal);
}

TEST(OriginalRestore, APhotoOptimizedTwiceGetsItsFirstOriginalBack) {
  OptimizedPhoto scene;
  const Bytes twice = photo(20);
  // The folder now holds two backups, quality 95 from the first run and quality 40 from the
  // second, while the photo has quality 20. Restoring only the newest backup would stop at quality
  // 40; the expected result goes back one step further.
  scene.optimize(scene.compressed, twice);
  ASSERT_EQ(backupsIn(scene.folder).backups.size(), 2u);

  const RestoreResult result = scene.restore();
  EXPECT_EQ(result.status, RestoreStatus::restored) << result.message;
  EXPECT_EQ(readFile(scene.path), scene.original);
  EXPECT_EQ(backupsIn(scene.folder).kept, std::vector<Bytes>{twice});
  EXPECT_EQ(scene.restore().status, RestoreStatus::alreadyOriginal);
}

TEST(OriginalRestore, AnEditBetweenTwoOptimizationsIsNotUndone) {
  OptimizedPhoto scene;
  // The user edited the compressed photo later on, and optimized the edit again.
  const Bytes edited = photo(60, 5);
  writeFile(scene.path, edited);
  // The backups are now quality 95, then the edit at quality 60, and the later time marks the edit
  // as newer than the first backup. Going back must therefore stop at the edit, although an older
  // backup of the same name exists.
  setModified(scene.path, ::time(nullptr) + 3600);
  const Bytes again = photo(20, 5);
  scene.optimize(edited, again);

  const RestoreResult result = scene.restore();
  EXPECT_EQ(result.status, RestoreStatus::restored) << result.message;
  EXPECT_EQ(readFile(scene.path), edited);
  EXPECT_EQ(backupsIn(scene.folder).kept, std::vector<Bytes>{again});
}

TEST(OriginalRestore, ATakenNameIsNeverOverwritten) {
  OptimizedPhoto scene;
  const std::string taken = Uuid::random().string();
  const fs::path squatter = scene.backups() / (std::string("compressed-") + taken + "-IMG_0001.jpg");
  writeFile(squatter, {'m', 'i', 'n', 'e'});
  int calls = 0;
  OriginalRestore::detail::Hooks hooks;
  // The first call returns the UUID that is already in use, later calls a random one. Exactly two
  // calls mean one collision and one successful retry.
  hooks.keptUuid = [&] { return ++calls == 1 ? taken : Uuid::random().string(); };

  const RestoreResult result = scene.restore(hooks);
  EXPECT_EQ(result.status, RestoreStatus::restored) << result.message;
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(readFile(squatter), (Bytes{'m', 'i', 'n', 'e'}));
  ASSERT_TRUE(result.kept);
  EXPECT_NE(*result.kept, squatter);
  EXPECT_EQ(readFile(*result.kept), scene.compressed);
  EXPECT_EQ(readFile(scene.path), scene.original);
}

TEST(OriginalRestore, FileSystemsWithoutExchangeOrHardLinksStillRestoreSafely) {
  struct Case {
    const char* name;
    FileOperations::RenameExchange exchange;
    int (*link)(int, const char*, int, const char*);
  };
  // Each replacement returns an error number, and nullptr leaves the default call in place. EINVAL
  // is how Linux refuses an exchange that the file system does not support, and EPERM how it
  // refuses a hard link there, so both must lead to another way of restoring instead of an error.
  const std::vector<Case> cases = {
      {"no exchange", [](int, const char*, const char*) { return EINVAL; }, nullptr},
      {"no hard links", nullptr, [](int, const char*, int, const char*) { return EPERM; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizedPhoto scene;
    OriginalRestore::detail::Hooks hooks;
    hooks.renameExchange = c.exchange;
    hooks.link = c.link;
    const RestoreResult result = scene.restore(hooks);
    EXPECT_EQ(result.status, RestoreStatus::restored) << result.message;
    EXPECT_EQ(readFile(scene.path), scene.original);
    EXPECT_EQ(lstatusOf(scene.path).st_mode & 07777, 0640u);
    EXPECT_EQ(backupsIn(scene.folder).kept, std::vector<Bytes>{scene.compressed});
    EXPECT_EQ(backupsIn(scene.folder).backups, std::vector<Bytes>{scene.original});
    EXPECT_FALSE(temporaryLeft(scene.root.path()));
  }
}

TEST(OriginalRestore, InterruptionsLeaveEveryFileWhole) {
  const Bytes edit = photo(35, 8);
  struct Case {
    const char* name;
    Checkpoint at;
    std::function<void(OptimizedPhoto&)> act;
    RestoreStatus status;
    // When set, the restore throws and returns no result, so `status` is not compared for that
    // case.
    bool cancelled = false;
    // What the photo's name holds afterwards.
    enum { compressed, edit } photoHolds = compressed;
  };
  const std::vector<Case> cases = {
      {"cancelled after keeping", Checkpoint::kept, [](OptimizedPhoto& s) { s.token.cancel(); },
       RestoreStatus::leftAlone, true},
      {"edited in place before the swap", Checkpoint::copied, [&](OptimizedPhoto& s) { writeFile(s.path, edit); },
       RestoreStatus::leftAlone, false, Case::edit},
      {"saved by rename at the moment of the swap", Checkpoint::swapping,
       [&](OptimizedPhoto& s) {
         // Renaming puts a different file under the photo's name, whereas writeFile in the case
         // before changes the contents of the same file. The two need different ways of noticing
         // the edit.
         writeFile(s.folder / "edit.tmp", edit);
         fs::rename(s.folder / "edit.tmp", s.path);
       },
       RestoreStatus::leftAlone, false, Case::edit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizedPhoto scene;
    OriginalRestore::detail::Hooks hooks;
    hooks.observer = [&](Checkpoint at, const fs::path&) {
      if (at == c.at) c.act(scene);
    };
    std::optional<RestoreResult> result;
    bool cancelled = false;
    try {
      result = scene.restore(hooks);
    } catch (const CancellationError&) {
      cancelled = true;
    }
    EXPECT_EQ(cancelled, c.cancelled);
    if (result) {
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->message, "The original changed during processing. It was left untouched.");
    }
    // Case::edit is the enumerator and plain `edit` the bytes made at the top of the test; the
    // enumerator belongs to the struct, so the two names do not clash.
    EXPECT_EQ(readFile(scene.path), c.photoHolds == Case::edit ? edit : scene.compressed);
    const BackupsFolder left = backupsIn(scene.folder);
    EXPECT_EQ(left.backups, std::vector<Bytes>{scene.original});
    // A kept name stays only where the photo's name no longer leads to the compressed file.
    if (c.at == Checkpoint::swapping) {
      EXPECT_EQ(left.kept, std::vector<Bytes>{scene.compressed});
    } else {
      EXPECT_EQ(left.kept, std::vector<Bytes>{});
    }
    EXPECT_FALSE(temporaryLeft(scene.root.path()));

    // A later restore of the untouched compressed photo goes through.
    if (c.cancelled) {
      // The scene's token stays cancelled, so scene.restore() would be stopped again. One kept
      // file after this run also shows that the cancelled run left none of its own.
      const CancellationToken fresh;
      const RestoreResult next = OriginalRestore::restore(scene.path, fresh);
      EXPECT_EQ(next.status, RestoreStatus::restored) << next.message;
      EXPECT_EQ(backupsIn(scene.folder).kept.size(), 1u);
    }
  }
}

TEST(OriginalRestore, RestoreAllWalksFoldersAndRefusesLinkedPhotos) {
  OptimizedPhoto scene;
  // A second photo without a backup, one in a subfolder, and a link given on the command line.
  writeFile(scene.folder / "IMG_0002.jpg", photo(50, 2));
  fs::create_directories(scene.folder / "Sub");
  writeFile(scene.folder / "Sub" / "notes.txt", {'x'});
  fs::create_symlink(scene.path, scene.root / "link.jpg");
  // A killed run's temporary file beside the photo.
  writeFile(scene.folder / (std::string(".orbisk-") + Uuid::random().string() + ".jpg"), {1, 2, 3});

  std::vector<RestoreResult> results;
  const auto counts = OriginalRestore::restoreAll({scene.root / "link.jpg", scene.folder}, scene.token,
                                                  [&](const RestoreResult& result) { results.push_back(result); });
  // The photos are the link and the two JPEGs directly in the folder. Files in the backup folder
  // do not count, nor does the leftover temporary, although its name ends in .jpg.
  EXPECT_EQ(counts.photos, 3);
  EXPECT_EQ(counts.ignored, 1);
  // Stops the test here if the number is wrong, since the lines below index the vector. The
  // results follow the order of the arguments, and within the folder the order of the names.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].photo, scene.root / "link.jpg");
  EXPECT_EQ(results[0].status, RestoreStatus::leftAlone);
  EXPECT_EQ(results[1].photo, scene.path);
  EXPECT_EQ(results[1].status, RestoreStatus::restored);
  EXPECT_EQ(results[2].photo, scene.folder / "IMG_0002.jpg");
  EXPECT_EQ(results[2].status, RestoreStatus::noBackup);
  EXPECT_EQ(readFile(scene.path), scene.original);
  EXPECT_FALSE(temporaryLeft(scene.root.path()));
  // The kept compressed file inside ".Orbisk Backups" is never taken for a photo.
  EXPECT_TRUE(fs::is_symlink(scene.root / "link.jpg"));
}

}  // namespace
}  // namespace orbisk::original_restore_test
