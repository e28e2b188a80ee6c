/*
 * Runs the built executable as a child process and checks how `--restore` brings back photos that
 * an earlier batch run replaced in place. The photo tests generate JPEGs in a temporary folder,
 * compress them through optimizeInPlace, then disturb the folder or kill the restore, and compare
 * printed lines, exit status and file bytes. The original bytes have to be held in memory before
 * the batch run, because afterwards the photos' own names hold the compressed versions. The first
 * test needs no photos: it covers the choice of mode and the argument errors.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Orbisk/cli/launcher.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

extern char** environ;

namespace orbisk::restore_mode_test {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::TemporaryFolder;
using testing::readFile;
using testing::runProgram;
using testing::writeFile;

using Bytes = std::vector<uint8_t>;

Bytes cameraPhoto(unsigned seed, int width = 160, int height = 120) {
  testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 98;
  recipe.seed = seed;
  // Baseline with standard tables: the lossless transcode always makes it smaller.
  recipe.markers = {{0xE1, testing::exifWithOrientation(1)}};
  return testing::makeJPEG(recipe);
}

// Optimizes the photos of `folder` in place, as the window's "Optimize originals" does.
void optimizeInPlace(const fs::path& folder) {
  // A failed ASSERT leaves just this helper, not the calling test, which then goes on with photos
  // that were not compressed.
  const ProgramRun run = runProgram(kExecutable, {"--batch", "--lossless", "--output", "replace", folder.string()});
  ASSERT_EQ(run.status, 0) << run.standardError << run.standardOutput;
}

// The output with the folder's path and every UUID replaced by fixed words.
std::string normalised(std::string text, const fs::path& folder) {
  // The program writes slashes in its JSON as \/, so the path is escaped the same way before the
  // search: /tmp/x is looked for as \/tmp\/x.
  std::string escaped = std::regex_replace(folder.string(), std::regex("/"), "\\/");
  // The search resumes where the replacement was put. That ends because DIR contains neither slash
  // nor backslash; an empty folder path would match at once again and loop forever.
  for (size_t at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at)) {
    text.replace(at, escaped.size(), "DIR");
  }
  return std::regex_replace(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"), "UUID");
}

TEST(RestoreMode, IsChosenByItsFirstArgumentAndCheckedArguments) {
  EXPECT_EQ(Launcher::chooseMode({"--restore", "x"}), Launcher::Mode::restore);
  EXPECT_EQ(Launcher::chooseMode({"x", "--restore"}), Launcher::Mode::graphical);

  const ProgramRun help = runProgram(kExecutable, {"--restore", "--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match just at the very start, so a result of 0 means the output
  // begins with this text.
  EXPECT_EQ(help.standardOutput.rfind("Usage: orbisk --restore [--] PATH...\n", 0), 0u) << help.standardOutput;
  for (const auto& [arguments, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--restore"}, "No files or folders given."}, {{"--restore", "--all", "x"}, "Unknown option: --all."}}) {
    const ProgramRun run = runProgram(kExecutable, arguments);
    // Wrong usage gives status 2, which a caller can tell from the status 1 of a path that could
    // not be restored.
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError.rfind(message + "\nUsage: orbisk --restore ", 0), 0u) << run.standardError;
  }
}

// One run meets four outcomes: the link and the edited b.jpg are left alone, a.jpg is restored and
// c.jpg has no backup. Hence the summary has 4 photos, 1 restored, 2 left alone and 1 without
// backup, and its byte totals are those of a.jpg alone.
TEST(RestoreMode, PrintsOneLinePerPhotoAndASummary) {
  TemporaryFolder root;
  const fs::path trip = root / "Trip";
  const Bytes a = cameraPhoto(1);
  const Bytes b = cameraPhoto(2);
  fs::create_directories(trip);
  writeFile(trip / "a.jpg", a);
  writeFile(trip / "b.jpg", b);
  optimizeInPlace(trip);
  const Bytes aCompressed = readFile(trip / "a.jpg");
  ASSERT_LT(aCompressed.size(), a.size());
  // b.jpg was edited by another program afterwards; c.jpg came later and was never optimized; a
  // link to a.jpg is given as well.
  const Bytes bEdited = cameraPhoto(7, 80, 60);
  writeFile(trip / "b.jpg", bEdited);
  // Moving the times an hour ahead keeps the edit from sharing a timestamp with the compressed
  // file, which could happen on a file system with coarse times.
  const struct timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (trip / "b.jpg").c_str(), later, 0), 0);
  writeFile(trip / "c.jpg", cameraPhoto(3));
  // Not a photo: it gets no line of its own and appears just as "ignored":1 in the summary.
  writeFile(trip / "notes.txt", {'h', 'i'});
  // The link lies outside Trip, so it is met once, as an argument, and not again while the folder
  // is walked.
  fs::create_symlink(trip / "a.jpg", root / "link.jpg");

  const ProgramRun run = runProgram(kExecutable, {"--restore", (root / "link.jpg").string(), trip.string()});
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  // Seen from the restore, "before" is the compressed size and "after" the original one, so the
  // second number is the larger.
  const std::string before = std::to_string(aCompressed.size());
  const std::string after = std::to_string(a.size());
  const std::string expected =
      R"({"after":0,"backup":"","before":0,"input":"DIR\/link.jpg","kept":"","message":"This photo is a link. )"
      R"(Orbisk restores nothing through links; it was left untouched.","output":"","status":"leftAlone"})"
      "\n"
      R"({"after":)" + after + R"(,"backup":"DIR\/Trip\/.Orbisk Backups\/UUID-a.jpg","before":)" + before +
      R"(,"input":"DIR\/Trip\/a.jpg","kept":"DIR\/Trip\/.Orbisk Backups\/compressed-UUID-a.jpg","message":)"
      "\"Original restored. The compressed version is kept in \u201c.Orbisk Backups\u201d.\""
      R"(,"output":"DIR\/Trip\/a.jpg","status":"restored"})"
      "\n"
      R"({"after":0,"backup":"DIR\/Trip\/.Orbisk Backups\/UUID-b.jpg","before":0,"input":"DIR\/Trip\/b.jpg","kept":"",)"
      "\"message\":\"This photo changed after Orbisk compressed it. It was left untouched; its backup stays in "
      "\u201c.Orbisk Backups\u201d.\""
      R"(,"output":"","status":"leftAlone"})"
      "\n"
      R"({"after":0,"backup":"","before":0,"input":"DIR\/Trip\/c.jpg","kept":"","message":)"
      "\"No backup of this photo in \u201c.Orbisk Backups\u201d.\""
      R"(,"output":"","status":"noBackup"})"
      "\n"
      R"({"alreadyOriginal":0,"bytesAfter":)" + after + R"(,"bytesBefore":)" + before +
      R"(,"failed":0,"ignored":1,"leftAlone":2,"noBackup":1,"photos":4,"restored":1})"
      "\n";
  EXPECT_EQ(normalised(run.standardOutput, root.path()), expected);
  EXPECT_EQ(readFile(trip / "a.jpg"), a);
  EXPECT_EQ(readFile(trip / "b.jpg"), bEdited);

  // A second run finds a.jpg restored already; a missing path is a failure (status 1).
  const ProgramRun again = runProgram(kExecutable, {"--restore", (trip / "a.jpg").string(), (root / "gone.jpg").string()});
  EXPECT_EQ(again.status, 1);
  // One failing path does not stop the other: a.jpg still gets its result line, while the missing
  // file is counted and described on standard error.
  EXPECT_NE(again.standardOutput.find(R"("status":"alreadyOriginal")"), std::string::npos) << again.standardOutput;
  EXPECT_NE(again.standardOutput.find(R"("failed":1)"), std::string::npos) << again.standardOutput;
  EXPECT_EQ(again.standardError.rfind((root / "gone.jpg").string() + ": ", 0), 0u) << again.standardError;
}

// The restore running as a child, killed outright after `delay`.
int runAndKill(const fs::path& folder, std::chrono::microseconds delay) {
  // The child is spawned by hand because the kill must come while it runs, whereas runProgram
  // hands back a finished run. With /dev/null as its streams it cannot block on a pipe that nobody
  // reads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {kExecutable.string(), "--restore", folder.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, which must therefore stay unchanged until the
  // spawn; the list has to end with a null pointer.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kExecutable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this return the kill below could run with pid still at -1, which addresses every
  // process this user may signal.
  if (spawned != 0) return -1;
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  // Until it is waited for, a finished child keeps its pid, so the kill cannot hit a stranger.
  // Waiting again after an interruption ensures that the child has stopped writing before the
  // caller inspects the folder.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The process is killed at random moments of restores of many photos; however far it got, every
// name holds a whole file (the photo its compressed or its original bytes, a backup the original,
// a kept file the compressed bytes) and the next run completes the restore and cleans up.
TEST(RestoreInterruption, SIGKILLAtAnyMomentLosesNothing) {
  TemporaryFolder templateRoot;
  const fs::path optimized = templateRoot / "Optimized";
  std::map<std::string, Bytes> originals;
  fs::create_directories(optimized);
  for (unsigned i = 0; i < 12; ++i) {
    const std::string name = "photo " + std::to_string(i) + ".jpg";
    originals[name] = cameraPhoto(i + 20, 96, 64);
    writeFile(optimized / name, originals[name]);
  }
  optimizeInPlace(optimized);
  std::map<std::string, Bytes> compressed;
  for (const auto& [name, bytes] : originals) {
    compressed[name] = readFile(optimized / name);
    // The checks below tell the two versions apart by content alone, so they must differ.
    ASSERT_NE(compressed[name], bytes) << name;
  }
  const auto place = [&](const fs::path& folder) {
    // The recursive copy takes the backup folder inside along; without it the copies could not be
    // restored.
    fs::copy(optimized, folder, fs::copy_options::recursive);
  };

  // How long an uninterrupted restore takes here: the kills fall anywhere within it.
  TemporaryFolder calibration;
  place(calibration / "Photos");
  const auto begin = std::chrono::steady_clock::now();
  const ProgramRun clean = runProgram(kExecutable, {"--restore", (calibration / "Photos").string()});
  ASSERT_EQ(clean.status, 0) << clean.standardError;
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);

  // The delay is traced beside the seed because the range of delays depends on the measured
  // duration: the same seed gives other moments on a slower run.
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, duration.count());
  for (int attempt = 0; attempt < 10; ++attempt) {
    TemporaryFolder root;
    const fs::path folder = root / "Photos";
    place(folder);
    const auto delay = std::chrono::microseconds(moment(random));
    // The status is ignored, since a child that finished before the kill has to pass the same
    // checks.
    runAndKill(folder, delay);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(delay.count()) + " us");

    const fs::path backups = folder / ".Orbisk Backups";
    for (const auto& [name, original] : originals) {
      const Bytes now = readFile(folder / name);
      EXPECT_TRUE(now == original || now == compressed[name]) << name << " holds a half-written file";
    }
    std::map<std::string, int> backupsOf;
    for (const auto& entry : fs::directory_iterator(backups)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".orbisk-")) continue;  // a temporary file: never a final name
      const std::smatch match = [&] {
        std::smatch m;
        // For "compressed-", a UUID and "-photo 3.jpg", group 1 is "compressed-" and group 2
        // "photo 3.jpg"; for a plain backup group 1 stays unmatched. The match keeps iterators
        // into `name`, which must outlive it.
        std::regex_match(name, m, std::regex("(compressed-)?[0-9A-F-]{36}-(.*)"));
        return m;
      }();
      ASSERT_FALSE(match.empty()) << name;
      const std::string photo = match[2];
      const Bytes bytes = readFile(entry.path());
      if (match[1].matched) {
        EXPECT_EQ(bytes, compressed[photo]) << name;
      } else {
        EXPECT_EQ(bytes, originals[photo]) << name;
        ++backupsOf[photo];
      }
    }
    // A photo without a backup reads as 0 here, so a lost backup fails just as a duplicate does.
    for (const auto& [name, original] : originals) EXPECT_EQ(backupsOf[name], 1) << name;

    // The next run completes every restore and leaves no temporary file.
    const ProgramRun next = runProgram(kExecutable, {"--restore", folder.string()});
    EXPECT_EQ(next.status, 0) << next.standardError;
    std::map<std::string, int> kept;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".orbisk-")) << entry.path();
      // 37 is the 36 characters of the UUID plus the dash after it; with the 11 of "compressed-"
      // the photo's name starts at index 48.
      if (name.starts_with("compressed-")) ++kept[name.substr(std::string("compressed-").size() + 37)];
    }
    for (const auto& [name, original] : originals) {
      EXPECT_EQ(readFile(folder / name), original) << name;
      EXPECT_EQ(kept[name], 1) << name << ": the compressed file is kept once";
    }
  }
}

}  // namespace
}  // namespace orbisk::restore_mode_test
