#include "OrbiskCore/platform/work_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// TMPDIR points at a private folder for the test.
class WorkFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // A work folder made by another process, which writes a file into it and then either is killed
  // outright (returns once it is dead) or stays alive until `release` is written to.
  struct OtherRun {
    pid_t pid = -1;
    int release = -1;
    fs::path folder;
  };
  OtherRun startOtherRun(bool killed) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      {
        WorkFolder work("Orbisk-");
        writeFile(work / "source.jpg", {1, 2, 3});
        const std::string path = work.path().string() + "\n";
        (void)!::write(ready[1], path.data(), path.size());
        if (killed) ::raise(SIGKILL);
        char byte = 0;
        (void)!::read(hold[0], &byte, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    std::string path;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') path += c;
    ::close(ready[0]);
    OtherRun run{pid, hold[1], path};
    if (killed) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      run.pid = -1;
    }
    return run;
  }
  void finish(OtherRun& run) {
    ::close(run.release);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
  }

  testing::TemporaryFolder folder_;
  std::optional<std::string> saved_;
};

TEST_F(WorkFolders, PrivateLockedFolderRemovedWithItsContents) {
  fs::path path;
  {
    WorkFolder work("Orbisk-pixels-");
    path = work.path();
    EXPECT_EQ(path.parent_path(), folder_.path());
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("Orbisk-pixels-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    writeFile(work / "pixels.rgb", {1, 2, 3});
    // A sweep while it lives keeps it.
    removeAbandonedWorkFolders(folder_.path(), {"Orbisk-", "Orbisk-pixels-"});
    EXPECT_TRUE(fs::exists(work / "pixels.rgb"));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(WorkFolders, SweepRemovesOnlyFoldersOfKilledRuns) {
  OtherRun killed = startOtherRun(true);
  OtherRun alive = startOtherRun(false);
  ASSERT_FALSE(killed.folder.empty());
  ASSERT_FALSE(alive.folder.empty());
  ASSERT_TRUE(fs::exists(killed.folder / "source.jpg")) << "the killed run left its folder";
  const WorkFolder ours("Orbisk-");

  // Things that only look like work folders, or are not ours to remove.
  const std::string uuid = "0F2C1B9A-1234-4ABC-8DEF-0123456789AB";
  const fs::path notAUuid = folder_ / "Orbisk-holiday";
  const fs::path aFile = folder_ / ("Orbisk-" + uuid);
  const fs::path elsewhere = folder_ / "elsewhere";
  const fs::path aLink = folder_ / ("Orbisk-pixels-" + uuid);
  const fs::path lowerCase = folder_ / ("Orbisk-" + std::string("0f2c1b9a-1234-4abc-8def-0123456789ab"));
  fs::create_directory(notAUuid);
  fs::create_directory(lowerCase);
  writeFile(aFile, {1});
  fs::create_directory(elsewhere);
  writeFile(elsewhere / "keep.jpg", {2});
  fs::create_directory_symlink(elsewhere, aLink);

  removeAbandonedWorkFolders(folder_.path(), {"Orbisk-", "Orbisk-pixels-"});

  EXPECT_FALSE(fs::exists(killed.folder));
  EXPECT_TRUE(fs::exists(alive.folder / "source.jpg"));
  EXPECT_TRUE(fs::is_directory(ours.path()));
  for (const fs::path& kept : {notAUuid, aFile, lowerCase, elsewhere / "keep.jpg", aLink}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }

  // Once the live run has ended on its own, its folder is gone too (it removed it itself).
  finish(alive);
  EXPECT_FALSE(fs::exists(alive.folder));
}

}  // namespace
}  // namespace orbisk
