/*
 * Checks batch mode mostly from outside, by running the built program as a child and comparing its
 * exit status, its JSON lines, its standard error and the files on disk with what was put there.
 * Tests that write photos usually keep the exact bytes in a map keyed by relative name, and the
 * same map later shows whether an original was changed, lost or backed up. Ordinary runs go
 * through runProgram, while those needing a refusing standard output or a signal in mid-run spawn
 * the child themselves. Replace runs share one check that accepts an original either untouched or
 * exactly backed up.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Orbisk/cli/launcher.h"
#include "OrbiskCore/platform/image_source.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/jpeg_fixtures.h"
#include "support/json_reading.h"
#include "support/temporary_folder.h"

// Handed to posix_spawn as the child's environment, so a TMPDIR set with setenv in this process
// reaches the programs spawned after it.
extern char** environ;

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::TemporaryFolder;
using testing::readFile;
using testing::runProgram;
using testing::writeFile;

using testing::escapedSlashes;
using testing::integerValue;
using testing::textValue;

// A final newline ends the last line and does not start an empty one: "a\nb\n" and "a\nb" both
// give two lines, while an empty line in the middle is kept. Empty text gives no lines at all, so
// callers must not assume that front() or back() exists.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Matched against the whole line, so the keys must come in exactly this order, without spaces and
// without additions. Only "input" has to be non-empty: a failed photo has an empty "output". The
// percentage may be negative or written with an exponent.
const std::regex kResultLine(R"(\{"after":\d+,"before":\d+,"height":\d+,"input":"[^"]+","method":"[^"]*",)"
                             R"("output":"[^"]*","savedPercent":[-0-9.eE+]+,"status":"[a-z]+","width":\d+\})");
const std::regex kSummaryLine(R"(\{"bytesAfter":\d+,"bytesBefore":\d+,"failed":\d+,"ignored":\d+,"photos":\d+\})");

// The 0xE1 marker is APP1, the segment in which a JPEG carries Exif data; orientation 1 means the
// picture is stored upright, so the output keeps the given width and height.
std::vector<uint8_t> photoBytes(unsigned seed, int width = 160, int height = 120) {
  testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 98;
  recipe.seed = seed;
  recipe.markers = {{0xE1, testing::exifWithOrientation(1)}};
  return testing::makeJPEG(recipe);
}

// The pointer is tested first because the source may be null. The status then matters as much as
// the type: a truncated file can still be identified as a JPEG without being complete.
bool isCompleteJPEG(const std::vector<uint8_t>& bytes) {
  const auto source = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(bytes));
  return source && source->type() == ImageType::jpeg && source->status() == ImageSourceStatus::complete;
}

TEST(BatchMode, IsChosenByItsFirstArgument) {
  EXPECT_EQ(Launcher::chooseMode({"--batch", "x"}), Launcher::Mode::batch);
  EXPECT_EQ(Launcher::chooseMode({"--batch"}), Launcher::Mode::batch);
  // The flag counts only in first place; after another argument it does not select batch mode.
  EXPECT_EQ(Launcher::chooseMode({"x", "--batch"}), Launcher::Mode::graphical);
}

TEST(BatchMode, HelpAndUnusableArguments) {
  const ProgramRun help = runProgram(kExecutable, {"--batch", "--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with start position 0 can match only at the very beginning, so comparing its result with
  // 0 is a prefix test. The rest of the help text may change freely.
  EXPECT_EQ(help.standardOutput.rfind("Usage: orbisk --batch ", 0), 0u) << help.standardOutput;

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The number cases cover different ways to go wrong: 1.5 and -1e-3 lie just outside the range,
  // "lots" is no number, " 0.5" has a leading space. "nan" and "inf" are accepted by common number
  // parsers, and NaN compares false with both bounds, so a check for "below 0 or above 1" alone
  // would let it through.
  const std::vector<Case> cases = {
      {{"--batch"}, "No files or folders given."},
      {{"--batch", "--lossless"}, "No files or folders given."},
      {{"--batch", "--output", "folder", "x"}, "--export-folder goes with --output folder, and only with it."},
      {{"--batch", "--export-folder", "out", "x"}, "--export-folder goes with --output folder, and only with it."},
      {{"--batch", "--output", "elsewhere", "x"}, "Unknown output mode: elsewhere."},
      {{"--batch", "--output"}, "--output needs a value."},
      {{"--batch", "--noise", "1.5", "x"}, "--noise needs a number from 0 to 1."},
      {{"--batch", "--sharpen", "lots", "x"}, "--sharpen needs a number from 0 to 1."},
      {{"--batch", "--noise", "nan", "x"}, "--noise needs a number from 0 to 1."},
      {{"--batch", "--sharpen", "inf", "x"}, "--sharpen needs a number from 0 to 1."},
      {{"--batch", "--noise", "-1e-3", "x"}, "--noise needs a number from 0 to 1."},
      {{"--batch", "--noise", " 0.5", "x"}, "--noise needs a number from 0 to 1."},
      {{"--batch", "--fast", "x"}, "Unknown option: --fast."},
  };
  for (const Case& c : cases) {
    const ProgramRun run = runProgram(kExecutable, c.arguments);
    EXPECT_TRUE(run.exited);
    // Status 2 is for unusable arguments, as against 1 for a run in which photos failed. Standard
    // output must stay empty so that a reader of the JSON lines never meets usage text there.
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError.rfind(c.message + "\nUsage: orbisk --batch ", 0), 0u) << run.standardError;
  }
}

// Every original is where it was, either unchanged or replaced by a complete JPEG after an exact
// copy was kept in ".Orbisk Backups" beside it.
void expectEveryOriginalKept(const fs::path& folder, const std::map<std::string, std::vector<uint8_t>>& originals) {
  for (const auto& [name, bytes] : originals) {
    const fs::path photo = folder / name;
    // ASSERT returns from this helper only: photos later in the map go unchecked after a missing
    // one, but the calling test carries on.
    ASSERT_TRUE(fs::exists(photo)) << name;
    const auto now = readFile(photo);
    // An untouched photo needs no backup, so a run stopped before reaching it still satisfies the
    // check.
    if (now == bytes) continue;
    EXPECT_TRUE(isCompleteJPEG(now)) << name;
    bool backedUp = false;
    const fs::path backups = photo.parent_path() / ".Orbisk Backups";
    if (fs::is_directory(backups)) {
      // Backups are compared by content, not by name, so they may be named in any way. The folder
      // searched is the one beside the photo: for "Sub/photo 1.jpg" it is "Sub/.Orbisk Backups",
      // not one at the top.
      for (const auto& entry : fs::directory_iterator(backups)) backedUp = backedUp || readFile(entry.path()) == bytes;
    }
    EXPECT_TRUE(backedUp) << name << " was replaced without an exact backup";
  }
}

// A dropped folder with photos in two levels, a text file, an earlier run's output and a photo
// name that needs "--" to be read as a path.
class BatchRun : public ::testing::Test {
 protected:
  // Must stay declared before `trip`, whose initializer uses it; members are initialized in the
  // order of their declaration.
  TemporaryFolder folder;
  fs::path trip = folder / "Trip";
  std::map<std::string, std::vector<uint8_t>> originals;  // relative to `trip`

  // The tests below rely on the counts made here: three photos that give results and one text file
  // that is ignored. Adding a file to this tree changes the numbers they expect.
  void SetUp() override {
    originals["a.jpg"] = photoBytes(1);
    originals["Day 1/b.JPG"] = photoBytes(2);
    originals["-c.jpeg"] = photoBytes(3);
    for (const auto& [name, bytes] : originals) {
      fs::create_directories((trip / name).parent_path());
      writeFile(trip / name, bytes);
    }
    writeFile(trip / "notes.txt", {'h', 'i'});
    fs::create_directories(trip / "Orbisk Optimized");
    // If the scan took this photo as input there would be a fourth result. In copies mode a.jpg
    // and -c.jpeg join it in this folder, which makes three entries; b.JPG goes to a folder of its
    // own under "Day 1".
    writeFile(trip / "Orbisk Optimized" / "old.jpg", photoBytes(4));
  }

  // Checks the printed lines: `results` result objects, then the summary.
  std::vector<std::string> checkLines(const ProgramRun& run, size_t results) {
    std::vector<std::string> lines = linesOf(run.standardOutput);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // code after it must therefore cope with too few lines, even none.
    EXPECT_EQ(lines.size(), results + 1) << run.standardOutput;
    // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], kResultLine)) << lines[i];
    if (!lines.empty()) {
      EXPECT_TRUE(std::regex_match(lines.back(), kSummaryLine)) << lines.back();
    }
    return lines;
  }
};

TEST_F(BatchRun, CopiesModeWritesBesideEachOriginal) {
  // No --output is given, so this also fixes copies as the default mode.
  const ProgramRun run = runProgram(kExecutable, {"--batch", trip.string()});
  ASSERT_EQ(run.status, 0) << run.standardError << run.standardOutput;
  const auto lines = checkLines(run, 3);
  long long before = 0;
  long long after = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // The JSON writes each slash as a backslash and a slash, and the pattern turns that pair back
    // into a plain slash before the text is used as a path.
    const fs::path input = std::regex_replace(textValue(lines[i], "input"), std::regex("\\\\/"), "/");
    const fs::path output = std::regex_replace(textValue(lines[i], "output"), std::regex("\\\\/"), "/");
    EXPECT_EQ(output, input.parent_path() / "Orbisk Optimized" / input.filename());
    EXPECT_TRUE(isCompleteJPEG(readFile(output)));
    // The path relative to `trip` is the key in the map, for example "Day 1/b.JPG". A name not in
    // the map would yield empty bytes and fail the comparison.
    EXPECT_EQ(readFile(input), originals[input.lexically_relative(trip).string()]);
    EXPECT_EQ(integerValue(lines[i], "width"), 160);
    EXPECT_NE(textValue(lines[i], "status"), "failed");
    // Summed here so that the summary's totals must agree with the result lines and not merely
    // look plausible.
    before += integerValue(lines[i], "before");
    after += integerValue(lines[i], "after");
  }
  const std::string& summary = lines.back();
  EXPECT_EQ(integerValue(summary, "photos"), 3);
  EXPECT_EQ(integerValue(summary, "ignored"), 1);
  EXPECT_EQ(integerValue(summary, "failed"), 0);
  EXPECT_EQ(integerValue(summary, "bytesBefore"), before);
  EXPECT_EQ(integerValue(summary, "bytesAfter"), after);
  // The earlier run's output was not taken as input.
  EXPECT_EQ(std::distance(fs::directory_iterator(trip / "Orbisk Optimized"), fs::directory_iterator()), 3);
}

TEST_F(BatchRun, FolderModeRebuildsTheDroppedStructure) {
  const fs::path out = folder / "Exported";
  fs::create_directory(out);
  const ProgramRun run = runProgram(
      kExecutable, {"--batch", "--lossless", "--output", "folder", "--export-folder", out.string(), "--", trip.string()});
  ASSERT_EQ(run.status, 0) << run.standardError << run.standardOutput;
  checkLines(run, 3);
  for (const auto& [name, bytes] : originals) {
    // The dropped folder's own name is kept under the export folder: "Day 1/b.JPG" must arrive as
    // "Exported/Trip/Day 1/b.JPG".
    EXPECT_TRUE(isCompleteJPEG(readFile(out / "Trip" / name))) << name;
    EXPECT_EQ(readFile(trip / name), bytes);
  }
}

TEST_F(BatchRun, ReplaceModeKeepsAnExactBackupOfEveryReplacedOriginal) {
  const ProgramRun run = runProgram(kExecutable, {"--batch", "--lossless", "--output", "replace", trip.string()});
  ASSERT_EQ(run.status, 0) << run.standardError << run.standardOutput;
  const auto lines = checkLines(run, 3);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // Both values carry the same slash escapes, so they can be compared as they stand.
    EXPECT_EQ(textValue(lines[i], "output"), textValue(lines[i], "input"));
  }
  int replaced = 0;
  // Each comparison adds 0 or 1. Without the check that follows, a run that replaced nothing would
  // pass the backup check without testing any backup.
  for (const auto& [name, bytes] : originals) replaced += readFile(trip / name) != bytes;
  EXPECT_GT(replaced, 0);
  expectEveryOriginalKept(trip, originals);
}

TEST_F(BatchRun, AFailedPhotoIsReportedAndTheRunEndsWithStatus1) {
  // Far too short to be a picture, but it has a photo's name, so it is taken as a photo and fails
  // only when it is read.
  writeFile(trip / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
  // A missing location given relative to the working folder is still named absolutely.
  const fs::path gone = (folder / "gone").lexically_relative(fs::current_path());
  ASSERT_TRUE(gone.is_relative());
  const ProgramRun run = runProgram(kExecutable, {"--batch", "--lossless", trip.string(), gone.string()});
  EXPECT_EQ(run.status, 1) << run.standardError;
  // Three good photos, broken.jpg and the missing location each give one result.
  const auto lines = checkLines(run, 5);
  int failed = 0;
  std::string reasons;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (textValue(lines[i], "status") == "failed") {
      ++failed;
      EXPECT_EQ(textValue(lines[i], "output"), "");
      const auto unescaped = [&](const char* key) {
        return std::regex_replace(textValue(lines[i], key), std::regex("\\\\/"), "/");
      };
      // Built from the result lines in their own order, so the later comparison with standard
      // error checks the order as well as the texts.
      reasons += unescaped("input") + ": " + unescaped("method") + "\n";
    }
  }
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(integerValue(lines.back(), "failed"), 2);
  // The missing location counts as failed but not as a photo: the three good ones and broken.jpg
  // make 4, while the failures are 2.
  EXPECT_EQ(integerValue(lines.back(), "photos"), 4);
  // The scan's failure comes first.
  EXPECT_EQ(textValue(lines.front(), "input"), escapedSlashes((fs::current_path() / gone).string()));
  // Each failed photo has its one line on standard error, in the order of the results.
  EXPECT_EQ(run.standardError, reasons);
  EXPECT_NE(reasons.find("broken.jpg: This file is not a complete, readable JPEG.\n"), std::string::npos);
}

TEST_F(BatchRun, InputsThatAreNeitherFileNorFolderAreFailedResults) {
  const fs::path fifo = folder / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = folder / "socket.jpg";
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array and strcpy also writes the terminating zero, so the path must be
  // strictly shorter than it.
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the file system, which the program then meets
  // under a photo's name.
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const fs::path link = folder / "link.jpg";
  // The link leads to the FIFO, so following it must not get round the refusal; the result still
  // names the link and not its target.
  fs::create_symlink(fifo, link);
  const std::vector<fs::path> special = {fifo, socketPath, link, "/dev/null"};

  std::vector<std::string> arguments = {"--batch", "--lossless"};
  for (const fs::path& path : special) arguments.push_back(path.string());
  arguments.push_back(trip.string());
  const ProgramRun run = runProgram(kExecutable, arguments);
  ::close(socket);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << run.standardError;
  const auto lines = checkLines(run, special.size() + 3);
  const std::string kNotRegular = "This is not a regular file. Orbisk reads only regular photo files.";
  std::string reasons;
  for (size_t i = 0; i < special.size(); ++i) {
    // Named as given, in the order given, before the photos.
    EXPECT_EQ(textValue(lines[i], "input"), escapedSlashes(special[i].string()));
    EXPECT_EQ(textValue(lines[i], "status"), "failed");
    EXPECT_EQ(textValue(lines[i], "method"), kNotRegular);
    reasons += special[i].string() + ": " + kNotRegular + "\n";
  }
  EXPECT_EQ(run.standardError, reasons);
  EXPECT_EQ(integerValue(lines.back(), "failed"), static_cast<long long>(special.size()));
  // The special inputs count only as failed; the photos are the three from `trip`, which are still
  // processed.
  EXPECT_EQ(integerValue(lines.back(), "photos"), 3);
}

// Standard output that refuses the results: a full disk, a reader that has gone.
TEST(BatchOutput, RefusedStandardOutputStopsTheRunAndSaysSoOnStandardError) {
  struct Case {
    const char* name;
    bool closedPipe;  // otherwise /dev/full
    const char* reason;
  };
  for (const Case& c : {Case{"full", false, "No space left on device"}, Case{"closed pipe", true, "Broken pipe"}}) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    std::map<std::string, std::vector<uint8_t>> originals;
    for (unsigned i = 0; i < 8; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      originals[name] = photoBytes(i + 1, 256, 192);
      writeFile(folder / name, originals[name]);
    }
    int errors[2];
    // Close-on-exec keeps the pipe ends themselves out of the child. The copies made by adddup2 do
    // not inherit that flag, so they stay open there as its standard streams.
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    int output[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (c.closedPipe) {
      ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    } else {
      // /dev/full opens normally, but each write to it fails with ENOSPC, as on a full disk.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    std::vector<std::string> words = {kExecutable.string(), "--batch", "--output", "replace", folder.path().string()};
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must stay alive and unchanged until the spawn
    // is done; the list has to end with a null pointer.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The reader is gone before the program writes anything.
    if (c.closedPipe) ::close(output[0]);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kExecutable.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write ends after the spawn. If it kept errors[1], the read loop
    // below would wait for an end of file that never comes.
    if (c.closedPipe) ::close(output[1]);
    ::close(errors[1]);
    std::string standardError;
    char buffer[4096];
    // Reading to the end comes before waitpid, so the child cannot block on a full pipe while the
    // parent waits for it to exit. An interrupted read is repeated.
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      standardError.append(buffer, static_cast<size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
    // program has to exit by itself instead, or it could not report the reason.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(standardError, "Cannot write to standard output: " + std::string(c.reason) + ". The run stopped.\n");
    // The run stopped as a cancelled run does: nothing half-done.
    expectEveryOriginalKept(folder.path(), originals);
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      EXPECT_NE(entry.path().filename().string().rfind(".orbisk-", 0), 0u) << entry.path();
    }
  }
}

// ---- interrupted runs ----

// The program running with its standard output on a pipe, for tests that signal it mid-run.
class RunningProgram {
 public:
  // If the pipe or the spawn fails, pid_ stays at or returns to -1 and started() is false, so
  // callers check that first. The write end is closed here after the spawn, which lets waitForLine
  // see the end of the output once the child has gone.
  explicit RunningProgram(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    output_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = {kExecutable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kExecutable.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  // Does nothing to a program already waited for, since wait() sets pid_ to -1. Otherwise it kills
  // the child and reaps it, so a test that returns early leaves no process behind.
  ~RunningProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }
  // Only for a started program that has not been waited for: with a pid of -1, kill addresses
  // every process the caller may signal.
  void signal(int number) const { ::kill(pid_, number); }

  // Reads standard output until it holds a whole line (true) or ends.
  bool waitForLine() {
    char buffer[4096];
    // The text is kept between calls, so once a line has arrived further calls return true at once
    // without reading.
    while (text_.find('\n') == std::string::npos) {
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      text_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
};

TEST(BatchInterruption, SIGTERMCancelsTheRunAndEndsWithStatus130) {
  TemporaryFolder folder;
  std::map<std::string, std::vector<uint8_t>> originals;
  for (unsigned i = 0; i < 16; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".jpg";
    originals[name] = photoBytes(i + 1, 256, 192);
    writeFile(folder / name, originals[name]);
  }
  RunningProgram program({"--batch", "--output", "replace", folder.path().string()});
  ASSERT_TRUE(program.started());
  // Waiting for the first printed line puts the signal in the middle of the work and not in the
  // program's start-up.
  ASSERT_TRUE(program.waitForLine());  // the run is under way
  program.signal(SIGTERM);
  // Shows that the program handled the signal and chose its own status: death by SIGTERM, which is
  // 15, would give 128 + 15 = 143.
  EXPECT_EQ(program.wait(), 130);
  expectEveryOriginalKept(folder.path(), originals);
  // Nothing was left half-done: no temporary file remains beside the photos.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".orbisk-", 0), 0u) << entry.path();
  }
}

// The process is killed outright at random moments of replace runs; however far a run got, no
// original is lost. Each run starts from a fresh copy of the same photos.
// Points TMPDIR at a private folder while it lives: a killed program cannot remove its tools' work
// folders, and they must not pile up in the machine's temporary folder.
class PrivateTemporaryFolder {
 public:
  // The private folder already exists when this body runs, so it was itself created under the old
  // TMPDIR. The destructor restores the variable before that folder is destroyed.
  PrivateTemporaryFolder() {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  const fs::path& path() const { return folder_.path(); }
  ~PrivateTemporaryFolder() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  TemporaryFolder folder_;
  // Empty when TMPDIR was not set at all, which is restored by unsetting it; a variable set to
  // empty text is a different case.
  std::optional<std::string> saved_;
};

// Processes whose command line mentions `text` (zombies have none).
std::vector<pid_t> processesMentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process entries in /proc have purely numeric names; the others are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this open. The stream then yields empty text,
    // which matches nothing.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (commandLine.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Names under `root` (recursively) that begin with `prefix`.
std::vector<fs::path> entriesStartingWith(const fs::path& root, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

TEST(BatchInterruption, SIGKILLAtAnyMomentLosesNoOriginal) {
  const PrivateTemporaryFolder workFolders;
  std::map<std::string, std::vector<uint8_t>> originals;
  for (unsigned i = 0; i < 6; ++i) {
    // Odd numbers go into a subfolder, as in "Sub/photo 1.jpg", and even ones stay at the top, so
    // backups in more than one folder are tested.
    const std::string name = (i % 2 ? "Sub/" : "") + std::string("photo ") + std::to_string(i) + ".jpg";
    originals[name] = photoBytes(i + 10, 320, 240);
  }
  const auto place = [&](const fs::path& folder) {
    for (const auto& [name, bytes] : originals) {
      fs::create_directories((folder / name).parent_path());
      writeFile(folder / name, bytes);
    }
  };
  const auto arguments = [](const fs::path& folder) {
    return std::vector<std::string>{"--batch", "--lossless", "--output", "replace", folder.string()};
  };

  // How long an uninterrupted run takes here: the kills fall anywhere within it.
  TemporaryFolder calibration;
  // Measured on a copy of its own, because a replace run changes the photos it is given.
  place(calibration.path());
  const auto begin = std::chrono::steady_clock::now();
  const ProgramRun clean = runProgram(kExecutable, arguments(calibration.path()));
  ASSERT_EQ(clean.status, 0) << clean.standardError;
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);

  // Random for each test run, but printed in the trace with the delay so that a failing moment can
  // be tried again.
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  // Both ends are included: a delay of 0 may kill the program before it does any work, and a long
  // one may find it finished. Either outcome has to pass the checks.
  std::uniform_int_distribution<long long> moment(0, duration.count());
  for (int attempt = 0; attempt < 5; ++attempt) {
    TemporaryFolder folder;
    place(folder.path());
    const auto delay = std::chrono::microseconds(moment(random));
    RunningProgram program(arguments(folder.path()));
    ASSERT_TRUE(program.started());
    std::this_thread::sleep_for(delay);
    // A program that has already ended keeps its pid until wait() reaps it, so the signal cannot
    // reach an unrelated process.
    program.signal(SIGKILL);
    program.wait();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(delay.count()) + " us");
    expectEveryOriginalKept(folder.path(), originals);

    // The tools it was running died with it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Tools are recognised by the private temporary folder in their command lines. They may take a
    // moment to disappear, so the check polls for up to two seconds before it fails.
    while (!processesMentioning(workFolders.path().string()).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(processesMentioning(workFolders.path().string()).empty()) << "a tool outlived the killed run";
    // A backup exists under its name only once it is complete.
    for (const fs::path& backups : entriesStartingWith(folder.path(), ".Orbisk Backups")) {
      for (const auto& entry : fs::directory_iterator(backups)) {
        // Files with this prefix are unfinished work that a kill may leave behind, so they need
        // not be complete; the next run has to remove them.
        if (entry.path().filename().string().starts_with(".orbisk-")) continue;
        EXPECT_TRUE(isCompleteJPEG(readFile(entry.path()))) << entry.path();
      }
    }

    // The next run removes what the killed one left behind, and loses nothing either.
    const ProgramRun next = runProgram(kExecutable, arguments(folder.path()));
    EXPECT_EQ(next.status, 0) << next.standardError;
    expectEveryOriginalKept(folder.path(), originals);
    // The prefix is case-sensitive, so ".Orbisk Backups" does not match and the backups may stay.
    EXPECT_EQ(entriesStartingWith(folder.path(), ".orbisk-"), std::vector<fs::path>{});
    EXPECT_EQ(entriesStartingWith(workFolders.path(), "Orbisk-"), std::vector<fs::path>{});
  }
}

}  // namespace
}  // namespace orbisk
