/*
 * Checks how an optimized photo is written: swapped in for the original after a backup, or saved
 * as a new file in an output or export folder. A Scene puts one photo on disk, and its save calls
 * the real saving code and turns what it throws into an Outcome, so tests compare values instead
 * of handling exceptions. Tests step in through an observer called at checkpoints or a replaced
 * exchange call, then compare the disk with a snapshot or known bytes. Checks that need special
 * file system support are skipped where it is missing.
 */
#include "OrbiskCore/pipeline/safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"
#include "support/write_protection.h"

// POSIX leaves this declaration to the program. HeldOpenForWriting passes it on, so that the
// process it starts gets the test's own environment.
extern char** environ;

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using SafeOutput::detail::Checkpoint;
using testing::readFile;
using testing::writeFile;

// A small generated JPEG; `quality` and `seed` make different contents.
std::vector<uint8_t> jpeg(int quality, unsigned seed = 1, int size = 64) {
  testing::JPEGRecipe recipe;
  // Gives a 3:2 picture: the default size of 64 makes it 96 by 64, and the 32 of the concurrent
  // test makes it 48 by 32.
  recipe.width = size * 3 / 2;
  recipe.height = size;
  recipe.quality = quality;
  recipe.seed = seed;
  return testing::makeJPEG(recipe);
}

// Access and modification time differ, so a save that mixed them up or copied one into both would
// be noticed. Both lie far in the past and cannot come from a write during the test.
constexpr time_t kOriginalAccessed = 1500000000;
constexpr time_t kOriginalModified = 1600000000;

// Everything under a folder: relative path → bytes ("<folder>" for folders).
using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Records names and contents but no times, modes or owners. A test that also cares about the
// modification time calls expectUntouched as well. Folders have an entry of their own, so an empty
// folder left behind makes two snapshots differ.
Snapshot snapshot(const fs::path& root) {
  Snapshot result;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      const std::string marker = "<folder>";
      result[name] = std::vector<uint8_t>(marker.begin(), marker.end());
    } else {
      result[name] = readFile(entry.path());
    }
  }
  return result;
}

bool temporaryFileLeft(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(SafeOutput::kTemporaryPrefix)) return true;
  }
  return false;
}

// Follows links, unlike lstat. A failed call is recorded as a test failure and gives a zeroed
// struct, so the checks that follow compare against zeros and do not stop the test by themselves.
struct stat statusOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
  return status;
}

// A missing folder gives an empty list, so tests can expect zero backups without asking whether
// the backup folder was ever made. Sorting makes comparisons with a fixed list possible, as
// directory order is unspecified.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// What a call raised.
struct Outcome {
  // Set only when the save returned. The handlers in saveWith fill in one of the other fields
  // each, so at most one field of an Outcome carries a result.
  std::optional<fs::path> saved;
  std::optional<PhotoProcessingError> photoError;
  bool cancelled = false;
  std::optional<fs::filesystem_error> fileError;
};

// One photo folder under a fresh temporary folder: root/Photos/<name> with the original bytes.
struct Scene {
  testing::TemporaryFolder root;
  // The folders are built from `root`, which must stay declared above them because members are
  // initialised in that order. `exportFolder` is only a path here; the constructor does not create
  // it.
  fs::path photos = root / "Photos";
  fs::path exportFolder = root / "Export";
  std::vector<uint8_t> original = jpeg(95);
  std::vector<uint8_t> smaller = jpeg(50);
  InputFile input;
  CancellationToken token;

  explicit Scene(const std::string& name = "IMG_0001.jpg", const std::string& relativePath = "IMG_0001.jpg") {
    fs::create_directories(photos);
    // `name` decides where the file lies on disk, `relativePath` only what the save is told about
    // its place in the dropped folder. The two are independent, so a test can pass a harmful
    // relative path for a photo that exists.
    input = {photos / name, relativePath};
    writeFile(input.path, original);
    ::chmod(input.path.c_str(), 0640);
    // The odd nanoseconds show whether a copy keeps the full precision: a copy that rounded to
    // seconds would have 0 where 222 is expected.
    const struct timespec times[2] = {{kOriginalAccessed, 111}, {kOriginalModified, 222}};
    ::utimensat(AT_FDCWD, input.path.c_str(), times, 0);
  }

  OptimizationOptions options(OutputMode mode) const {
    OptimizationOptions result;
    result.output = mode;
    if (mode == OutputMode::folder) result.exportFolder = exportFolder;
    return result;
  }

  Outcome save(OutputMode mode, bool changed, bool forceJPEGCopy = false,
               const SafeOutput::detail::CheckpointObserver& observer = {},
               FileOperations::RenameExchange exchange = nullptr) {
    return saveWith(options(mode), changed, forceJPEGCopy, observer, exchange);
  }

  // Kept apart from save so that a test can alter the options first, for example by removing the
  // export folder. Exceptions of other types are not caught and make gtest fail the test.
  Outcome saveWith(const OptimizationOptions& options, bool changed, bool forceJPEGCopy = false,
                   const SafeOutput::detail::CheckpointObserver& observer = {},
                   FileOperations::RenameExchange exchange = nullptr) {
    Outcome outcome;
    try {
      // `original` is what the program read earlier, not what the disk holds now. Tests make the
      // two differ by writing to the photo after the scene was built.
      const SafeOutput::SaveRequest request{.bytes = smaller,
                                            .original = original,
                                            .input = input,
                                            .output = options.output,
                                            .exportFolder = options.exportFolder,
                                            .changed = changed,
                                            .forceJPEGCopy = forceJPEGCopy};
      outcome.saved = SafeOutput::detail::save(request, token, {observer, exchange});
    } catch (const PhotoProcessingError& error) {
      outcome.photoError = error;
    } catch (const CancellationError&) {
      outcome.cancelled = true;
    } catch (const fs::filesystem_error& error) {
      outcome.fileError = error;
    }
    return outcome;
  }

  fs::path backupFolder() const { return photos / SafeOutput::kBackupFolderName; }
  fs::path outputFolder() const { return photos / SafeOutput::kOutputFolderName; }
};

// Checks the time besides the bytes, so that rewriting the photo with the same contents counts as
// touching it.
void expectUntouched(const Scene& scene) {
  EXPECT_EQ(readFile(scene.input.path), scene.original);
  EXPECT_EQ(statusOf(scene.input.path).st_mtim.tv_sec, kOriginalModified);
}

// The file passed in, with the original's times (new files) and no temporary file anywhere.
void expectNewFile(const Scene& scene, const Outcome& outcome, const fs::path& expected) {
  // Ends only this helper when nothing was saved, which is needed because the next line reads the
  // optional. The calling test continues with the failure recorded.
  ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
  EXPECT_EQ(*outcome.saved, expected);
  const struct stat status = statusOf(expected);  // before reading it moves the access time
  EXPECT_EQ(status.st_mtim.tv_sec, kOriginalModified);
  EXPECT_EQ(status.st_mtim.tv_nsec, 222);
  EXPECT_EQ(status.st_atim.tv_sec, kOriginalAccessed);
  EXPECT_EQ(readFile(expected), scene.smaller);
  EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
}

// --- replace ---------------------------------------------------------------------------------

TEST(SafeOutputReplace, SwapsTheOriginalAfterAnExactBackup) {
  Scene scene;
  // Only root may give a file to another owner, so owner and group are set and compared in that
  // case alone. The remaining checks run for every user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(scene.input.path.c_str(), 1234, 2345), 0);
  }
  std::string whyNot;
  const bool attributes = testing::supportsUserExtendedAttributes(scene.photos, whyNot);
  if (attributes) {
    ASSERT_EQ(::setxattr(scene.input.path.c_str(), "user.xdg.comment", "first steps", 11, 0), 0);
  }

  const Outcome outcome = scene.save(OutputMode::replace, true);
  ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
  EXPECT_EQ(*outcome.saved, scene.input.path);
  EXPECT_EQ(readFile(scene.input.path), scene.smaller);

  const std::vector<fs::path> backups = filesIn(scene.backupFolder());
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = backups.front();
  // The pattern asks for a random UUID: the third group starts with 4 for the version, and the
  // fourth with 8, 9, A or B for the variant. The photo's own name follows, so a user can
  // recognise the backup.
  EXPECT_TRUE(std::regex_match(backup.filename().string(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-IMG_0001\\.jpg")))
      << backup;
  // Checked before the test reads it, which may move its access time.
  const struct stat backupStatus = statusOf(backup);
  EXPECT_EQ(backupStatus.st_mode & 07777, 0640u);
  EXPECT_EQ(backupStatus.st_mtim.tv_sec, kOriginalModified);
  EXPECT_EQ(backupStatus.st_mtim.tv_nsec, 222);
  EXPECT_EQ(backupStatus.st_atim.tv_sec, kOriginalAccessed);
  EXPECT_EQ(readFile(backup), scene.original);

  const struct stat replaced = statusOf(scene.input.path);
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(replaced.st_uid, 1234u);
    EXPECT_EQ(replaced.st_gid, 2345u);
    EXPECT_EQ(backupStatus.st_uid, 1234u);
  }
  if (attributes) {
    char value[64];
    // getxattr returns -1 on failure. The max turns that into a length of 0, where a plain cast to
    // size_t would ask for a huge string; the comparison then fails in the normal way.
    const ssize_t size = ::getxattr(scene.input.path.c_str(), "user.xdg.comment", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<size_t>(std::max<ssize_t>(size, 0))), "first steps");
    EXPECT_EQ(::getxattr(backup.c_str(), "user.xdg.comment", value, sizeof value), 11);
  }
  EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
  EXPECT_EQ(filesIn(scene.photos), (std::vector<fs::path>{scene.backupFolder(), scene.input.path}));

  // A second run backs up the (new) original again, under a new name.
  const std::vector<uint8_t> firstResult = scene.smaller;
  // The scene must describe the photo as it is now, because the save compares `original` with the
  // file. Without this line the second run would end in changedOriginal.
  scene.original = firstResult;
  scene.smaller = jpeg(30);
  ASSERT_TRUE(scene.save(OutputMode::replace, true).saved);
  EXPECT_EQ(filesIn(scene.backupFolder()).size(), 2u);
  EXPECT_EQ(readFile(scene.input.path), scene.smaller);
  // Placed last, so that a file system without user attributes still gets the other checks before
  // the test is marked as skipped.
  if (!attributes) GTEST_SKIP() << "extended attributes unchecked: " << whyNot;
}

TEST(SafeOutputReplace, UnchangedPhotoIsNotTouched) {
  Scene scene;
  const Snapshot before = snapshot(scene.root.path());
  const Outcome outcome = scene.save(OutputMode::replace, false);
  ASSERT_TRUE(outcome.saved);
  // Without a change the result is the photo's own path, and the equal snapshots show that not
  // even an empty backup folder was made.
  EXPECT_EQ(*outcome.saved, scene.input.path);
  EXPECT_EQ(snapshot(scene.root.path()), before);
  expectUntouched(scene);
}

TEST(SafeOutputReplace, PhotoChangedSinceItWasReadIsLeftAlone) {
  Scene scene;
  // Another program saved its edit after Orbisk read the photo.
  const std::vector<uint8_t> edited = jpeg(80, 7);
  // Only the disk changes; scene.original keeps the earlier bytes and goes into the request. The
  // snapshot is taken after this write, so it also shows that the refusal comes before a backup
  // folder exists.
  writeFile(scene.input.path, edited);
  const Snapshot before = snapshot(scene.root.path());
  const Outcome outcome = scene.save(OutputMode::replace, true);
  ASSERT_TRUE(outcome.photoError);
  EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::changedOriginal);
  EXPECT_STREQ(outcome.photoError->what(), "The original changed during processing. It was left untouched.");
  EXPECT_EQ(snapshot(scene.root.path()), before);
  EXPECT_EQ(readFile(scene.input.path), edited);
}

// Something happens while save is between two steps; what is raised and what is left.
struct Interruption {
  const char* name;
  Checkpoint at;
  // Called with the path that belongs to the checkpoint. At backupCopied this is the backup
  // itself, which one case overwrites to make it differ from the photo.
  std::function<void(Scene&, const fs::path&)> act;
  // `platform` means a filesystem_error. The enum lies inside the struct, so its names are written
  // as Interruption::cancelled and do not clash with the field of that name in Outcome.
  enum { cancelled, changedOriginal, platform } raised;
  bool originalEdited = false;
  bool backupExact = true;
};

// Has static storage, so the lambdas below can use it without capturing it.
const std::vector<uint8_t> kOtherEdit = {0xFF, 0xD8, 0xFF, 0xE0, 'e', 'd', 'i', 't'};

TEST(SafeOutputReplace, InterruptionsLeaveTheOriginalAndTheBackup) {
  // Declared outside the loop because the last case creates it from within the observer, in the
  // middle of a save, and the test still has to see afterwards whether it worked.
  std::unique_ptr<testing::WriteProtection> protection;
  std::string whyNot;
  std::string skipped;
  const std::vector<Interruption> cases = {
      {"cancelled before the swap", Checkpoint::replacementWritten,
       [](Scene& scene, const fs::path&) { scene.token.cancel(); }, Interruption::cancelled},
      {"edited between backup and swap", Checkpoint::replacementWritten,
       [](Scene& scene, const fs::path&) { writeFile(scene.input.path, kOtherEdit); }, Interruption::changedOriginal,
       true},
      {"edited during the backup copy", Checkpoint::backupCopied,
       [](Scene&, const fs::path& backup) { writeFile(backup, kOtherEdit); }, Interruption::changedOriginal, false,
       false},
      {"temporary file cannot be written", Checkpoint::backupCopied,
       [&](Scene& scene, const fs::path&) { protection = testing::WriteProtection::protect(scene.photos, whyNot); },
       Interruption::platform},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const Outcome outcome = scene.save(OutputMode::replace, true, false, [&](Checkpoint at, const fs::path& path) {
      if (at == c.at) c.act(scene, path);
    });
    // A null pointer means that the folder could not be protected, so the save had no reason to
    // fail and its outcome says nothing. The reason is kept and reported at the end, after the
    // other cases have been checked.
    if (c.raised == Interruption::platform && !protection) {
      skipped = std::string(c.name) + ": " + whyNot;
      continue;
    }
    switch (c.raised) {
      case Interruption::cancelled:
        EXPECT_TRUE(outcome.cancelled);
        break;
      case Interruption::changedOriginal:
        ASSERT_TRUE(outcome.photoError);
        EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::changedOriginal);
        break;
      case Interruption::platform:
        ASSERT_TRUE(outcome.fileError);
        // The temporary's name contains a random UUID, so only its folder and prefix can be
        // compared. The folder is the photo's own, which shows that the replacement is written
        // beside the photo and not in the backup folder.
        EXPECT_EQ(outcome.fileError->path1().parent_path(), scene.photos);
        EXPECT_TRUE(outcome.fileError->path1().filename().string().starts_with(".orbisk-"));
        break;
    }
    // Lifted before the files are examined and before the scene is destroyed, since a protected
    // folder could not be cleared away.
    protection.reset();
    EXPECT_FALSE(outcome.saved);
    if (c.originalEdited) {
      EXPECT_EQ(readFile(scene.input.path), kOtherEdit);
    } else {
      expectUntouched(scene);
    }
    const std::vector<fs::path> backups = filesIn(scene.backupFolder());
    ASSERT_EQ(backups.size(), 1u) << "the backup stays";
    if (c.backupExact) {
      EXPECT_EQ(readFile(backups.front()), scene.original);
    }
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
    EXPECT_EQ(filesIn(scene.photos), (std::vector<fs::path>{scene.backupFolder(), scene.input.path}));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Another program saves its edit in the instant between Orbisk's last comparison and the swap.
int exchangeThenFail(int folder, const char* first, const char* second) {
  // The counter has to live outside the call, because the function's signature has no room for
  // state of its own. It starts again only through the call with null names below.
  static thread_local int calls = 0;
  if (first == nullptr) return calls = 0;
  // The first exchange really happens and puts the new photo under the name. The second, which
  // should bring the other program's edit back, fails with an input/output error. The result is an
  // error number, and errno is not used.
  return ++calls == 1 ? FileOperations::systemRenameExchange(folder, first, second) : EIO;
}

TEST(SafeOutputReplace, EditAtTheMomentOfTheSwapIsPutBack) {
  struct Case {
    const char* name;
    bool byRename;  // the other program saves a new file and renames it over the photo
    // nullptr keeps the default exchange, so putting the edit back can succeed.
    FileOperations::RenameExchange exchange;
  };
  // (An edit written in place at this moment waits for the swap: see
  // OpenedForWritingDuringTheSwapWritesIntoTheOriginal.)
  const std::vector<Case> cases = {
      {"renamed over the photo", true, nullptr},
      {"exchange back fails", true, exchangeThenFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // Null names reset the counter, so each case starts with an exchange that works.
    exchangeThenFail(0, nullptr, nullptr);
    const Outcome outcome = scene.save(
        OutputMode::replace, true, false,
        [&](Checkpoint at, const fs::path&) {
          if (at != Checkpoint::swapping) return;
          if (c.byRename) {
            // Written under another name first and then renamed, so the photo's name leads to a
            // new file in one step. The save compared the old file just before and finds the edit
            // only after the exchange has brought it out.
            writeFile(scene.photos / "edit.tmp", kOtherEdit);
            fs::rename(scene.photos / "edit.tmp", scene.input.path);
          } else {
            writeFile(scene.input.path, kOtherEdit);
          }
        },
        c.exchange);
    EXPECT_FALSE(outcome.saved);
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
    std::vector<std::vector<uint8_t>> backups;
    for (const fs::path& backup : filesIn(scene.backupFolder())) backups.push_back(readFile(backup));
    if (c.exchange == nullptr) {
      ASSERT_TRUE(outcome.photoError) << (outcome.fileError ? outcome.fileError->what() : "no error");
      EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::changedOriginal);
      EXPECT_EQ(readFile(scene.input.path), kOtherEdit);
      EXPECT_EQ(backups, std::vector<std::vector<uint8_t>>{scene.original});
    } else {
      // The edit cannot go back under the photo's name; it is kept beside the backup, and the
      // failure is reported as it is.
      ASSERT_TRUE(outcome.fileError);
      EXPECT_EQ(outcome.fileError->code(), std::errc::io_error);
      EXPECT_EQ(readFile(scene.input.path), scene.smaller);
      // Two files: the exact backup of the original, and the edit that could not go back. Their
      // names start with random UUIDs, so the checks search the list and expect no order.
      EXPECT_EQ(backups.size(), 2u);
      EXPECT_NE(std::find(backups.begin(), backups.end(), kOtherEdit), backups.end());
      EXPECT_NE(std::find(backups.begin(), backups.end(), scene.original), backups.end());
    }
  }
}

// Another program holding the photo open for writing (a tagger, an editor that saves in place):
// a real process that has the file open, write-only, while it lives.
class HeldOpenForWriting {
 public:
  // Starts `sleep` with the photo opened as descriptor 3 in the child. The test process itself
  // never opens the file, so the save meets a descriptor that belongs to a different process.
  explicit HeldOpenForWriting(const fs::path& photo) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened without O_CLOEXEC, so the descriptor stays open when the child turns into `sleep`,
    // and lasts as long as the child does.
    posix_spawn_file_actions_addopen(&actions, 3, photo.c_str(), O_WRONLY, 0);
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    // posix_spawn returns once the program runs, so the file is open by then.
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HeldOpenForWriting() {
    // This check must stay: kill with a pid of -1 would send SIGKILL to every process the user may
    // signal. After a real kill, waitpid removes the child's entry and makes sure that its
    // descriptor is closed.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would hold the same pid, and the second destructor would signal a process that is
  // already gone, or a stranger that has been given its number.
  HeldOpenForWriting(const HeldOpenForWriting&) = delete;
  HeldOpenForWriting& operator=(const HeldOpenForWriting&) = delete;

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(SafeOutputReplace, PhotoHeldOpenForWritingIsLeftAlone) {
  const char* const kInUse = "Another program has this photo open for writing. It was left untouched.";
  {
    // Held open before the run: nothing is made at all.
    Scene scene;
    // Started before the snapshot and alive during the save. Being declared after the scene, it is
    // destroyed first, so the photo is no longer held when the scene's folder goes.
    HeldOpenForWriting holder(scene.input.path);
    ASSERT_TRUE(holder.running());
    const Snapshot before = snapshot(scene.root.path());
    const Outcome outcome = scene.save(OutputMode::replace, true);
    ASSERT_TRUE(outcome.photoError) << (outcome.saved ? "swapped under the holder's feet" : "another failure");
    EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::inUse);
    EXPECT_STREQ(outcome.photoError->what(), kInUse);
    EXPECT_EQ(snapshot(scene.root.path()), before);
  }
  {
    // Opened while the backup was being made: the backup stays, nothing else.
    Scene scene;
    std::unique_ptr<HeldOpenForWriting> holder;
    const Outcome outcome = scene.save(OutputMode::replace, true, false, [&](Checkpoint at, const fs::path&) {
      // By now the backup and the replacement exist and the first check for writers has passed.
      // Only a further check right before the swap can notice this process.
      if (at == Checkpoint::replacementWritten) holder = std::make_unique<HeldOpenForWriting>(scene.input.path);
    });
    ASSERT_TRUE(outcome.photoError);
    EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::inUse);
    expectUntouched(scene);
    ASSERT_EQ(filesIn(scene.backupFolder()).size(), 1u);
    EXPECT_EQ(readFile(filesIn(scene.backupFolder()).front()), scene.original);
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
  }
}

// True once the kernel lists a lease on `path` as being broken, that is, once a program that
// opens it for writing is being held back by the lease (/proc/locks, "LEASE BREAKING ... dev:ino").
bool leaseBreaking(const fs::path& path) {
  // The colon before and the space after keep one inode from matching inside another: for inode 42
  // the text is ":42 ", which occurs neither in ":420 " nor in ":142 ".
  const std::string inode = ":" + std::to_string(statusOf(path).st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(SafeOutputReplace, OpenedForWritingDuringTheSwapWritesIntoTheOriginal) {
  Scene scene;
  std::thread writer;
  bool heldBack = false;
  const Outcome outcome = scene.save(OutputMode::replace, true, false, [&](Checkpoint at, const fs::path&) {
    if (at != Checkpoint::swapping) return;
    // Another program opens the photo to save its edit in place in the very moment of the swap.
    writer = std::thread([&] { writeFile(scene.input.path, kOtherEdit); });
    // Waits up to 500 times 10 milliseconds, so five seconds at most. The save stands still at its
    // checkpoint meanwhile, which guarantees that the writer is already waiting when the swap goes
    // on.
    for (int i = 0; i < 500 && !heldBack; ++i) {
      heldBack = leaseBreaking(scene.input.path);
      if (!heldBack) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Must come after the save. The writer is held back until the save gives up its lease, so
  // joining it inside the observer would make each of them wait for the other.
  writer.join();
  ASSERT_TRUE(heldBack) << "the writer was not held back by a lease";
  ASSERT_TRUE(outcome.photoError) << (outcome.saved ? "swapped while a writer waited" : "another failure");
  EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::inUse);
  // The original was back under its name when the writer went on: its edit is there, not lost.
  EXPECT_EQ(readFile(scene.input.path), kOtherEdit);
  EXPECT_EQ(filesIn(scene.backupFolder()).size(), 1u);
  EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
}

TEST(SafeOutputReplace, FileSystemWithoutExchangeIsReplacedByRename) {
  Scene scene;
  // EINVAL is how Linux reports that the file system cannot exchange two names. It is the answer
  // that makes the save fall back to a plain rename, which must still keep the mode and the
  // backup.
  const FileOperations::RenameExchange refused = [](int, const char*, const char*) { return EINVAL; };
  const Outcome outcome = scene.save(OutputMode::replace, true, false, {}, refused);
  ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
  EXPECT_EQ(readFile(scene.input.path), scene.smaller);
  EXPECT_EQ(statusOf(scene.input.path).st_mode & 07777, 0640u);
  ASSERT_EQ(filesIn(scene.backupFolder()).size(), 1u);
  EXPECT_EQ(readFile(filesIn(scene.backupFolder()).front()), scene.original);
  EXPECT_FALSE(temporaryFileLeft(scene.root.path()));

  // Any other refusal of the exchange is an error that leaves the original.
  Scene other;
  // EIO means a real fault and not a missing feature. Falling back here would hide it, so the save
  // must report it and leave the photo as it was.
  const FileOperations::RenameExchange failing = [](int, const char*, const char*) { return EIO; };
  const Outcome failed = other.save(OutputMode::replace, true, false, {}, failing);
  ASSERT_TRUE(failed.fileError);
  EXPECT_EQ(failed.fileError->code(), std::errc::io_error);
  expectUntouched(other);
  EXPECT_FALSE(temporaryFileLeft(other.root.path()));
}

TEST(SafeOutputReplace, KilledWhileCopyingTheBackupLeavesNoBackupName) {
  // The fast style forks and runs just the statement in the child, so the child works on this very
  // scene and the parent can look at what it left. The threadsafe style would run the test again
  // in a new process, with a temporary folder of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  Scene scene;
  // The process dies with the backup's bytes written but not yet under the backup's name.
  EXPECT_EXIT(scene.save(OutputMode::replace, true, false,
                         [](Checkpoint at, const fs::path&) {
                           // SIGKILL cannot be caught and runs no destructors, so the save gets no
                           // chance to remove its temporary file.
                           if (at == Checkpoint::backupTemporaryWritten) ::raise(SIGKILL);
                         }),
              ::testing::KilledBySignal(SIGKILL), "");
  expectUntouched(scene);
  const std::vector<fs::path> left = filesIn(scene.backupFolder());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().filename().string().starts_with(".orbisk-")) << left.front();

  // The next run over the photo removes it, and backs the photo up afresh.
  SafeOutput::removeAbandonedTemporaries({scene.input}, scene.options(OutputMode::replace));
  // The folder itself stays and only the leftover goes. It must be empty here so that the count of
  // one below can only mean the new backup.
  EXPECT_TRUE(filesIn(scene.backupFolder()).empty());
  ASSERT_TRUE(scene.save(OutputMode::replace, true).saved);
  ASSERT_EQ(filesIn(scene.backupFolder()).size(), 1u);
  EXPECT_EQ(readFile(filesIn(scene.backupFolder()).front()), scene.original);
}

TEST(SafeOutputReplace, RefusedWritesAreReportedWithTheirPath) {
  struct Case {
    const char* name;
    // May create folders first, because an item has to exist before it can be protected. The test
    // therefore calls it before the save and not while the table is built.
    std::function<fs::path(Scene&)> protectedItem;  // prepares the scene, returns what refuses
    std::function<fs::path(Scene&)> reportedPath;
    bool backupMade;
  };
  // The cases follow the order of a replace run: making the backup folder, writing the backup,
  // swapping the photo. Only the last gets past the backup, so only there a backup is expected.
  const std::vector<Case> cases = {
      {"photo folder refuses the backup folder", [](Scene& s) { return s.photos; },
       [](Scene& s) { return s.backupFolder(); }, false},
      {"backup folder refuses the backup",
       [](Scene& s) {
         fs::create_directory(s.backupFolder());
         return s.backupFolder();
       },
       [](Scene& s) { return s.backupFolder(); }, false},
      {"original refuses the swap", [](Scene& s) { return s.input.path; },
       [](Scene& s) { return s.input.path; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::string whyNot;
    // Declared after the scene, so an early return from a failed ASSERT destroys it before the
    // scene's folder is cleared away.
    auto protection = testing::WriteProtection::protect(c.protectedItem(scene), whyNot);
    if (!protection) GTEST_SKIP() << whyNot;
    const Outcome outcome = scene.save(OutputMode::replace, true);
    protection.reset();
    ASSERT_TRUE(outcome.fileError);
    const fs::path reported = c.reportedPath(scene);
    const fs::filesystem_error& error = *outcome.fileError;
    // A failed rename or exchange carries two paths, and the refused item may be either. For a
    // temporary file only the parent folder can be predicted, as its name is random.
    EXPECT_TRUE(error.path1() == reported || error.path2() == reported ||
                error.path1().parent_path() == reported)
        << error.what();
    expectUntouched(scene);
    EXPECT_EQ(filesIn(scene.backupFolder()).size(), c.backupMade ? 1u : 0u);
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
  }
}

// chattr +a: a folder that takes new entries but never lets one be renamed or removed, a photo
// that cannot be replaced. Whatever a save made there would stay for good, run after run.
TEST(SafeOutputAppendOnly, NothingIsMadeWhereItCouldNeverBeRemoved) {
  struct Case {
    const char* name;
    OutputMode mode;
    std::function<fs::path(Scene&)> appendOnlyItem;  // prepares the scene, returns the item
    // Differs by case: the message gives a folder by its full path, but the photo only by its file
    // name.
    std::function<std::string(Scene&)> named;        // what the failure names
  };
  const std::vector<Case> cases = {
      {"photo folder, replace", OutputMode::replace, [](Scene& s) { return s.photos; },
       [](Scene& s) { return s.photos.string(); }},
      {"photo, replace", OutputMode::replace, [](Scene& s) { return s.input.path; },
       [](Scene& s) { return s.input.path.filename().string(); }},
      {"backup folder, replace", OutputMode::replace,
       [](Scene& s) {
         fs::create_directory(s.backupFolder());
         return s.backupFolder();
       },
       [](Scene& s) { return s.backupFolder().string(); }},
      {"output folder, copies", OutputMode::copies,
       [](Scene& s) {
         fs::create_directory(s.outputFolder());
         return s.outputFolder();
       },
       [](Scene& s) { return s.outputFolder().string(); }},
      {"export folder, folder", OutputMode::folder,
       [](Scene& s) {
         fs::create_directory(s.exportFolder);
         return s.exportFolder;
       },
       [](Scene& s) { return s.exportFolder.string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::string whyNot;
    // Destroyed before the scene, which is declared earlier. That order matters because entries of
    // an append-only folder cannot be removed.
    const auto appendOnly = testing::AppendOnly::make(c.appendOnlyItem(scene), whyNot);
    if (!appendOnly) GTEST_SKIP() << whyNot;
    const Snapshot before = snapshot(scene.root.path());
    // Saving twice shows that nothing piles up: if each attempt left even one file, the snapshot
    // below would differ.
    for (int run = 0; run < 2; ++run) {
      const Outcome outcome = scene.save(c.mode, true);
      ASSERT_TRUE(outcome.photoError) << (outcome.fileError ? outcome.fileError->what() : "no error");
      EXPECT_EQ(outcome.photoError->errorDescription(), SafeOutput::appendOnlyMessage(c.named(scene)));
    }
    EXPECT_EQ(snapshot(scene.root.path()), before);
  }
  EXPECT_EQ(SafeOutput::appendOnlyMessage("/photos/Trip"),
            "\"/photos/Trip\" is append-only: nothing written there can be renamed or removed. Orbisk saves "
            "nothing there; the original is untouched.");

  // Copies are saved into a folder of their own, which an append-only photo folder still takes.
  Scene scene;
  std::string whyNot;
  // Here the same flag on the photo folder does not stop the save, because copies mode only adds
  // one new subfolder to it. The temporary file and its rename take place inside that subfolder.
  const auto appendOnly = testing::AppendOnly::make(scene.photos, whyNot);
  if (!appendOnly) GTEST_SKIP() << whyNot;
  expectNewFile(scene, scene.save(OutputMode::copies, true), scene.outputFolder() / "IMG_0001.jpg");
}

TEST(SafeOutputReplace, ForcedJPEGCopyGoesBesideTheOriginal) {
  // Only the name says HEIC; the fixture still writes JPEG bytes. The save goes by
  // `forceJPEGCopy`, which overrides replace mode: the result lands in the output folder as a
  // .jpg, and no backup is needed because the original stays.
  Scene scene("IMG_0001.HEIC", "IMG_0001.HEIC");
  const Outcome outcome = scene.save(OutputMode::replace, true, true);
  expectNewFile(scene, outcome, scene.outputFolder() / "IMG_0001.jpg");
  expectUntouched(scene);
  EXPECT_FALSE(fs::exists(scene.backupFolder()));
}

// --- every mode --------------------------------------------------------------------------------

TEST(SafeOutputAllModes, CancelledRunWritesNothing) {
  for (const OutputMode mode : kAllOutputModes) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(rawValue(mode)) + (force ? " forced" : ""));
      Scene scene;
      const Snapshot before = snapshot(scene.root.path());
      // Cancelled before the save begins, so the equal snapshots also rule out newly made folders.
      // Forced copies take another route than a normal replace, which is why each mode runs both
      // ways.
      scene.token.cancel();
      EXPECT_TRUE(scene.save(mode, true, force).cancelled);
      EXPECT_EQ(snapshot(scene.root.path()), before);
    }
  }
}

TEST(SafeOutputAllModes, CancelledBeforeTheMoveLeavesOnlyFolders) {
  for (const OutputMode mode : {OutputMode::copies, OutputMode::folder}) {
    SCOPED_TRACE(std::string(rawValue(mode)));
    Scene scene("IMG_0001.jpg", "Trip/IMG_0001.jpg");
    // Stops the save between writing the temporary file and giving it its final name. The observer
    // gets the temporary's path here and checks that the file exists, so its absence at the end
    // means that it was removed.
    const Outcome outcome = scene.save(mode, true, false, [&](Checkpoint at, const fs::path& temporary) {
      EXPECT_EQ(at, Checkpoint::newFileWritten);
      EXPECT_TRUE(fs::exists(temporary));
      scene.token.cancel();
    });
    EXPECT_TRUE(outcome.cancelled);
    // Copies mode leaves the `Trip` part out and puts the file into one folder beside the photo,
    // while folder mode rebuilds it under the export folder.
    const fs::path destinationFolder = mode == OutputMode::copies ? scene.outputFolder() : scene.exportFolder / "Trip";
    EXPECT_TRUE(fs::is_directory(destinationFolder));
    EXPECT_TRUE(fs::is_empty(destinationFolder));
    expectUntouched(scene);
  }
}

// --- copies --------------------------------------------------------------------------------------

TEST(SafeOutputCopies, TakenNamesGetTheNextNumber) {
  Scene scene;
  const std::vector<std::string> expected = {"IMG_0001.jpg", "IMG_0001 (2).jpg", "IMG_0001 (3).jpg",
                                             "IMG_0001 (4).jpg"};
  for (size_t run = 0; run < expected.size(); ++run) {
    SCOPED_TRACE(run);
    // A photo that could not be made smaller still gets its copy.
    scene.smaller = jpeg(40 + static_cast<int>(run));
    // Even runs pass `changed` as true, odd ones as false, and both must produce a file. Numbering
    // starts at 2 because the first file keeps the plain name.
    expectNewFile(scene, scene.save(OutputMode::copies, run % 2 == 0), scene.outputFolder() / expected[run]);
  }
  expectUntouched(scene);
  EXPECT_FALSE(fs::exists(scene.backupFolder()));
}

TEST(SafeOutputCopies, ConcurrentSavesOfOneNameNeverOverwrite) {
  Scene scene;
  constexpr int kWorkers = 8;
  std::vector<std::vector<uint8_t>> results;
  // Seeds 10 to 17 give each worker its own bytes, so reading a file back shows whether another
  // worker has overwritten it.
  for (int i = 0; i < kWorkers; ++i) results.push_back(jpeg(90, 10u + static_cast<unsigned>(i), 32));
  // Sized before the threads start. Each worker writes only its own element, so no lock is needed
  // and the vector never moves its contents.
  std::vector<std::optional<fs::path>> saved(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      saved[i] = SafeOutput::save({.bytes = results[i],
                                   .original = scene.original,
                                   .input = scene.input,
                                   .output = OutputMode::copies,
                                   .exportFolder = std::nullopt,
                                   .changed = true,
                                   .forceJPEGCopy = false},
                                  scene.token);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Eight different paths prove that no two workers got the same name. Together with the plain
  // name and number 8 being present, this shows that the numbering ran without gaps.
  std::set<fs::path> names;
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_TRUE(saved[i]);
    names.insert(*saved[i]);
    EXPECT_EQ(readFile(*saved[i]), results[i]);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kWorkers));
  EXPECT_TRUE(names.contains(scene.outputFolder() / "IMG_0001.jpg"));
  EXPECT_TRUE(names.contains(scene.outputFolder() / "IMG_0001 (8).jpg"));
  EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
}

TEST(SafeOutputCopies, NameTakenWhileWritingGetsTheNextNumber) {
  Scene scene;
  const std::vector<uint8_t> theirs = {1, 2, 3};
  const Outcome outcome = scene.save(OutputMode::copies, true, false, [&](Checkpoint, const fs::path&) {
    // The name was free when the save began and is taken once the temporary file is written. A
    // plain rename would replace the other file, so the final step has to refuse an existing name
    // and try the next number.
    writeFile(scene.outputFolder() / "IMG_0001.jpg", theirs);
  });
  expectNewFile(scene, outcome, scene.outputFolder() / "IMG_0001 (2).jpg");
  EXPECT_EQ(readFile(scene.outputFolder() / "IMG_0001.jpg"), theirs);
}

TEST(SafeOutputCopies, FailuresLeaveNoFile) {
  // The destination folder cannot be made, or refuses the temporary file.
  for (const bool outputFolderExists : {false, true}) {
    // The first pass protects the photo folder, so the output folder cannot be made. The second
    // makes that folder beforehand and protects it, so the failure comes one step later, at the
    // temporary file.
    SCOPED_TRACE(outputFolderExists ? "output folder refuses" : "photo folder refuses");
    Scene scene;
    if (outputFolderExists) fs::create_directory(scene.outputFolder());
    std::string whyNot;
    auto protection =
        testing::WriteProtection::protect(outputFolderExists ? scene.outputFolder() : scene.photos, whyNot);
    if (!protection) GTEST_SKIP() << whyNot;
    const Snapshot before = snapshot(scene.root.path());
    const Outcome outcome = scene.save(OutputMode::copies, true);
    protection.reset();
    ASSERT_TRUE(outcome.fileError);
    // The first pass names the output folder itself. The second names a temporary inside it, of
    // which only the parent is known.
    EXPECT_TRUE(outcome.fileError->path1() == scene.outputFolder() ||
                outcome.fileError->path1().parent_path() == scene.outputFolder())
        << outcome.fileError->what();
    EXPECT_EQ(snapshot(scene.root.path()), before);
  }

  // The move fails for a reason other than a taken name (here its file vanished): its own error, at once.
  Scene scene;
  const Outcome outcome = scene.save(OutputMode::copies, true, false, [](Checkpoint, const fs::path& temporary) {
    fs::remove(temporary);
  });
  ASSERT_TRUE(outcome.fileError);
  EXPECT_EQ(outcome.fileError->code(), std::errc::no_such_file_or_directory);
  // The second path is the destination, and it still has the plain name: the save did not treat
  // the missing file as a taken name and go on to number 2.
  EXPECT_EQ(outcome.fileError->path2(), scene.outputFolder() / "IMG_0001.jpg");
  EXPECT_TRUE(fs::is_empty(scene.outputFolder()));
  expectUntouched(scene);
}

// --- folder ----------------------------------------------------------------------------------------

TEST(SafeOutputFolder, RebuildsTheDroppedStructure) {
  Scene scene("IMG_0001.jpg", "Trip/Day 1/IMG_0001.jpg");
  // Passes `changed` as false: an export contains every photo, including those that could not be
  // made smaller. The second save of the same photo gets the number 2 in the same subfolder.
  expectNewFile(scene, scene.save(OutputMode::folder, false), scene.exportFolder / "Trip" / "Day 1" / "IMG_0001.jpg");
  expectNewFile(scene, scene.save(OutputMode::folder, true),
                scene.exportFolder / "Trip" / "Day 1" / "IMG_0001 (2).jpg");
  EXPECT_FALSE(fs::exists(scene.outputFolder()));

  Scene heic("IMG_0002.HEIC", "Trip/IMG_0002.HEIC");
  expectNewFile(heic, heic.save(OutputMode::folder, true, true), heic.exportFolder / "Trip" / "IMG_0002.jpg");
}

TEST(SafeOutputFolder, MissingExportFolderWritesNothing) {
  Scene scene;
  const Snapshot before = snapshot(scene.root.path());
  OptimizationOptions options = scene.options(OutputMode::folder);
  // Folder mode normally gets this path from scene.options, so it has to be removed by hand to
  // reach the error.
  options.exportFolder.reset();
  const Outcome outcome = scene.saveWith(options, true);
  ASSERT_TRUE(outcome.photoError);
  EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::exportFolderMissing);
  EXPECT_STREQ(outcome.photoError->what(), "Choose an export folder under Save To on the main screen.");
  EXPECT_EQ(snapshot(scene.root.path()), before);
}

TEST(SafeOutputFolder, RelativePathNeverLeavesTheExportFolder) {
  // Some entries climb out with "..", some start at the root, and some, such as "Trip/" and
  // "Trip/.", end without a file name. The last needs its length of 8 spelled out, because the
  // constructor without a length would stop at the zero byte and keep only "IMG".
  const std::vector<std::string> unsafe = {"../IMG_0001.jpg", "Trip/../../IMG_0001.jpg", "/tmp/IMG_0001.jpg",
                                           "..",              "",                        "Trip/",
                                           "Trip/.",          std::string("IMG\0.jpg", 8)};
  for (const std::string& relativePath : unsafe) {
    SCOPED_TRACE(relativePath);
    Scene scene("IMG_0001.jpg", relativePath);
    const Snapshot before = snapshot(scene.root.path());
    const Outcome outcome = scene.save(OutputMode::folder, true);
    ASSERT_TRUE(outcome.fileError);
    EXPECT_EQ(outcome.fileError->code(), std::errc::invalid_argument);
    // The error names the export folder, and the equal snapshots show that the path was judged
    // before any folder was made, even where its first part, "Trip", is harmless.
    EXPECT_EQ(outcome.fileError->path1(), scene.exportFolder);
    EXPECT_EQ(snapshot(scene.root.path()), before);
  }
  // Harmless spellings are kept.
  Scene scene("IMG_0001.jpg", "./Trip//IMG_0001.jpg");
  // A leading "./" and a doubled slash do not change where a path leads, so "./Trip//IMG_0001.jpg"
  // is accepted and lands in Trip.
  expectNewFile(scene, scene.save(OutputMode::folder, true), scene.exportFolder / "Trip" / "IMG_0001.jpg");
}

TEST(SafeOutputFolder, RefusingExportFolderIsReported) {
  Scene scene("IMG_0001.jpg", "Trip/IMG_0001.jpg");
  fs::create_directory(scene.exportFolder);
  std::string whyNot;
  auto protection = testing::WriteProtection::protect(scene.exportFolder, whyNot);
  if (!protection) GTEST_SKIP() << whyNot;
  const Outcome outcome = scene.save(OutputMode::folder, true);
  protection.reset();
  ASSERT_TRUE(outcome.fileError);
  // The reported path is the subfolder that could not be made, not the export folder that refused
  // it.
  EXPECT_EQ(outcome.fileError->path1(), scene.exportFolder / "Trip");
  EXPECT_TRUE(fs::is_empty(scene.exportFolder));
}

// --- Orbisk's own folders are never links ------------------------------------------------------

TEST(SafeOutputLinks, LinkAtAnOwnFolderNameFailsThePhotoAndWritesNothingThere) {
  struct Case {
    const char* name;
    OutputMode mode;
    bool force;
    std::function<fs::path(Scene&)> link;  // where the link is planted
    // The name as it appears in the message. For export subfolders it is relative to the export
    // folder, so a link further down shows as "Trip/Day 1".
    const char* shownName;
  };
  const std::vector<Case> cases = {
      {"backups", OutputMode::replace, false, [](Scene& s) { return s.backupFolder(); }, ".Orbisk Backups"},
      {"copies", OutputMode::copies, false, [](Scene& s) { return s.outputFolder(); }, "Orbisk Optimized"},
      {"forced copy", OutputMode::replace, true, [](Scene& s) { return s.outputFolder(); }, "Orbisk Optimized"},
      {"export subfolder", OutputMode::folder, false, [](Scene& s) { return s.exportFolder / "Trip"; }, "Trip"},
      {"export sub-subfolder", OutputMode::folder, false, [](Scene& s) { return s.exportFolder / "Trip" / "Day 1"; },
       "Trip/Day 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two folder levels are needed so that a link can be planted at the first or at the second one
    // in the export cases.
    Scene scene("IMG_0001.jpg", "Trip/Day 1/IMG_0001.jpg");
    const fs::path target = scene.root / "target";
    fs::create_directory(target);
    const fs::path link = c.link(scene);
    // Makes the real folders above the link, for example Trip when the link is Day 1. Where the
    // parent exists already, create_directories does nothing.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);

    const Outcome outcome = scene.save(c.mode, true, c.force);
    ASSERT_TRUE(outcome.photoError) << (outcome.fileError ? outcome.fileError->what() : "saved");
    EXPECT_EQ(outcome.photoError->kind(), PhotoProcessingError::Kind::unsupported);
    EXPECT_EQ(outcome.photoError->errorDescription(),
              std::string("\"") + c.shownName +
                  "\" is a link, not a folder. Orbisk saves nothing through links; the original is untouched.");
    // The target is a normal writable folder, so following the link would have worked and left
    // something here.
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(fs::is_symlink(link));
    expectUntouched(scene);
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
  }
}

TEST(SafeOutputLinks, ChosenExportFolderAndPhotoFolderMayBeLinks) {
  Scene scene("IMG_0001.jpg", "Trip/IMG_0001.jpg");
  const fs::path realExport = scene.root / "Real export";
  fs::create_directory(realExport);
  fs::create_directory_symlink(realExport, scene.exportFolder);
  // The result keeps the path as the user chose it, through the link, and the next check finds the
  // same file in the real folder.
  expectNewFile(scene, scene.save(OutputMode::folder, true), scene.exportFolder / "Trip" / "IMG_0001.jpg");
  EXPECT_TRUE(fs::exists(realExport / "Trip" / "IMG_0001.jpg"));

  // A photo reached through a linked folder is replaced in its real folder, with its backup there.
  const fs::path linkedPhotos = scene.root / "Linked photos";
  fs::create_directory_symlink(scene.photos, linkedPhotos);
  Scene& linked = scene;
  // The export above left the photo as it was, so `original` still matches the file. Only the way
  // to it changes now.
  linked.input.path = linkedPhotos / "IMG_0001.jpg";
  ASSERT_TRUE(linked.save(OutputMode::replace, true).saved);
  EXPECT_EQ(readFile(scene.photos / "IMG_0001.jpg"), scene.smaller);
  EXPECT_EQ(filesIn(scene.backupFolder()).size(), 1u);
}

// --- names at the file system's limit -------------------------------------------------------------

std::string nameOfLength(size_t length, const std::string& extension, const std::string& filler = "x") {
  std::string stem;
  while (stem.size() + filler.size() + extension.size() <= length) stem += filler;
  return stem + extension;
}

// Looks at the structure only, which is enough to notice a name cut in the middle of a character:
// each lead byte must be followed by as many continuation bytes as it announces.
bool validUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(SafeOutputLongNames, BackupsOfLongNamesFitAndStayDistinct) {
  // 219 bytes is the shortest name that no longer fits, since 37 bytes for UUID and hyphen make it
  // 256. The accented and the Chinese filler take 2 and 3 bytes per character, so a cut at an
  // arbitrary byte could split one.
  for (const std::string& name : {nameOfLength(219, ".jpg"), nameOfLength(255, ".jpg"),
                                  nameOfLength(255, ".jpeg", "\u00e9"), nameOfLength(255, ".jpg", "\u6f22")}) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    Scene scene(name, name);
    for (int run = 0; run < 2; ++run) {
      const Outcome outcome = scene.save(OutputMode::replace, true);
      ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
      EXPECT_EQ(readFile(scene.input.path), scene.smaller);
      // What was just saved is the photo for the next run. The first run replaces quality 95 by
      // 50, the second quality 50 by 40, and each adds a backup.
      scene.original = scene.smaller;
      scene.smaller = jpeg(40 - 10 * run);
    }
    const std::vector<fs::path> backups = filesIn(scene.backupFolder());
    ASSERT_EQ(backups.size(), 2u);
    for (const fs::path& backup : backups) {
      const std::string backupName = backup.filename().string();
      EXPECT_LE(backupName.size(), 255u);
      EXPECT_TRUE(std::regex_search(backupName, std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-")));
      EXPECT_EQ(backup.extension(), fs::path(name).extension());
      // Skips the 36 characters of the UUID and the hyphen. The beginning of the name has to
      // survive, so the cut must be made at the end of the stem, before the extension.
      EXPECT_EQ(backupName.substr(37, 8), name.substr(0, 8));
      EXPECT_TRUE(validUTF8(backupName)) << backupName;
    }
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
  }
}

TEST(SafeOutputLongNames, NumberedAndRenamedCopiesFit) {
  // Comes to 254 bytes, 125 characters of 2 bytes and the extension. It fits as it is, but " (2)"
  // adds 4 bytes, so from the second run on the stem has to give way.
  const std::string name = nameOfLength(255, ".jpg", "\u00e9");
  Scene scene(name, name);
  std::set<fs::path> saved;
  for (int run = 0; run < 3; ++run) {
    const Outcome outcome = scene.save(OutputMode::copies, true);
    ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
    const std::string savedName = outcome.saved->filename().string();
    EXPECT_LE(savedName.size(), 255u);
    EXPECT_TRUE(validUTF8(savedName));
    EXPECT_EQ(outcome.saved->extension(), ".jpg");
    if (run > 0) {
      EXPECT_TRUE(savedName.ends_with(" (" + std::to_string(run + 1) + ").jpg")) << savedName;
    }
    saved.insert(*outcome.saved);
  }
  EXPECT_EQ(saved.size(), 3u);
  // The first copy needs no number and must keep the full name, so shortening happens only when it
  // is needed.
  EXPECT_TRUE(saved.contains(scene.outputFolder() / name));

  // A name that grows with its new extension (255 bytes ending ".h" → ".jpg") is shortened.
  const std::string heic = nameOfLength(255, ".h");
  Scene forced(heic, heic);
  const Outcome outcome = forced.save(OutputMode::replace, true, true);
  ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
  // The stem has 253 bytes, and with ".jpg" the name would reach 257. Cutting the stem to 251
  // brings it back to exactly 255.
  EXPECT_EQ(outcome.saved->filename().string(), heic.substr(0, 251) + ".jpg");
  expectUntouched(forced);
}

// --- what killed runs left behind ------------------------------------------------------------------

TEST(SafeOutputLeftovers, AbandonedTemporariesGoAndEverythingElseStays) {
  for (const OutputMode mode : kAllOutputModes) {
    SCOPED_TRACE(std::string(rawValue(mode)));
    Scene scene("IMG_0001.jpg", "Trip/IMG_0001.jpg");
    const std::string uuid = "0F2C1B9A-1234-4ABC-8DEF-0123456789AB";
    const fs::path exportTrip = scene.exportFolder / "Trip";
    for (const fs::path& folder : {scene.backupFolder(), scene.outputFolder(), exportTrip}) fs::create_directories(folder);
    // Both spellings of a temporary's name occur, with and without ".jpg", in the photo folder,
    // the backup folder and the output folder. These go in every mode, so a killed run is cleaned
    // up even if the next one uses another mode.
    const std::vector<fs::path> abandoned = {
        scene.photos / (".orbisk-" + uuid + ".jpg"), scene.photos / (".orbisk-" + uuid),
        scene.backupFolder() / (".orbisk-" + uuid), scene.outputFolder() / (".orbisk-" + uuid)};
    const fs::path exportTemporary = exportTrip / (".orbisk-" + uuid);
    // Names that are not Orbisk's temporaries, and a temporary's name on something else.
    const std::vector<fs::path> others = {
        scene.photos / ".orbisk-notes.jpg", scene.photos / (".orbisk-" + uuid + ".png"),
        scene.photos / ("orbisk-" + uuid), scene.backupFolder() / (uuid + "-IMG_0001.jpg"),
        scene.outputFolder() / "IMG_0001.jpg"};
    // Has another UUID than the files above, because the name with the first one is already used
    // in this folder. It leads to the photo, so the check on the original also shows that the
    // sweep did not act through the link.
    const fs::path linked = scene.photos / (".orbisk-1F2C1B9A-1234-4ABC-8DEF-0123456789AB.jpg");
    const fs::path folderNamed = scene.outputFolder() / (".orbisk-2F2C1B9A-1234-4ABC-8DEF-0123456789AB");
    for (const fs::path& file : abandoned) writeFile(file, {1});
    writeFile(exportTemporary, {1});
    for (const fs::path& file : others) writeFile(file, {2});
    fs::create_symlink(scene.input.path, linked);
    fs::create_directory(folderNamed);

    SafeOutput::removeAbandonedTemporaries({scene.input}, scene.options(mode));
    for (const fs::path& file : abandoned) EXPECT_FALSE(fs::exists(file)) << file;
    // The export folder is passed to the sweep in folder mode only; in the other modes the options
    // hold none, and the temporary there stays.
    EXPECT_EQ(fs::exists(exportTemporary), mode != OutputMode::folder);
    for (const fs::path& file : others) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_directory(folderNamed));
    expectUntouched(scene);
  }
}

TEST(SafeOutputLeftovers, LiveSaveKeepsItsTemporariesThroughASweep) {
  for (const OutputMode mode : kAllOutputModes) {
    SCOPED_TRACE(std::string(rawValue(mode)));
    Scene scene("IMG_0001.jpg", "Trip/IMG_0001.jpg");
    int sweeps = 0;
    const Outcome outcome = scene.save(mode, true, false, [&](Checkpoint, const fs::path& path) {
      // Another run starts over the same photo while this one has temporaries lying about.
      if (!path.filename().string().starts_with(".orbisk-")) return;
      // Runs in the middle of the save, with the same photo and options that a second run would
      // use. The name and place of the file fit the sweep's pattern, so something other than the
      // name has to protect it.
      SafeOutput::removeAbandonedTemporaries({scene.input}, scene.options(mode));
      EXPECT_TRUE(fs::exists(path)) << path;
      ++sweeps;
    });
    ASSERT_TRUE(outcome.saved) << (outcome.fileError ? outcome.fileError->what() : "no result");
    EXPECT_EQ(readFile(*outcome.saved), scene.smaller);
    // Makes sure the observer really met a temporary file. Without this check the test would also
    // pass if no sweep had taken place.
    EXPECT_GE(sweeps, 1);
    EXPECT_FALSE(temporaryFileLeft(scene.root.path()));
  }
}

}  // namespace
}  // namespace orbisk
