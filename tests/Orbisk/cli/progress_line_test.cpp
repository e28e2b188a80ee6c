// The progress line of "--batch": its text, and the real program drawing it on a pseudo-terminal
// while its JSON lines go to standard output untouched.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/cli/progress_line.h"
#include "support/build_tree.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

extern char** environ;

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using Launcher::ProgressLine;
using testing::TemporaryFolder;
using testing::writeFile;

struct TextCase {
  const char* name;
  int64_t done;
  int64_t total;
  int64_t saved;
  int left;  // seconds, or -1 when not known yet
  std::string photo;
  int columns;
  std::string expected;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class ProgressLineText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressLineText, FitsTheTerminalAndShowsNoControlCharacter) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ProgressLine::text(c.done, c.total, c.saved, std::chrono::seconds(std::max(c.left, 0)), c.left >= 0,
                               c.photo, c.columns),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLineText,
    ::testing::Values(
        TextCase{"start", 0, 3, 0, -1, "", 80, "0 of 3 photos, 0 bytes saved"},
        TextCase{"onePhoto", 0, 1, 0, -1, "a.jpg", 80, "0 of 1 photo, 0 bytes saved: a.jpg"},
        TextCase{"seconds", 2, 10, 1500000, 40, "Trip/a.jpg", 80,
                 "2 of 10 photos, 1.5 MB saved, about 40 s left: Trip/a.jpg"},
        TextCase{"minutesRoundUp", 2, 10, 999, 121, "a.jpg", 80, "2 of 10 photos, 999 bytes saved, about 3 min left: a.jpg"},
        TextCase{"hours", 2, 10, 0, 3700, "a.jpg", 80, "2 of 10 photos, 0 bytes saved, about 1 h 2 min left: a.jpg"},
        TextCase{"doneHasNoTimeLeft", 10, 10, 0, 0, "a.jpg", 80, "10 of 10 photos, 0 bytes saved: a.jpg"},
        TextCase{"growthIsNotSaving", 1, 2, -500, 1, "", 80, "1 of 2 photos, 0 bytes saved, about 1 s left"},
        // 40 columns: 39 drawn, the path's tail kept after an ellipsis.
        TextCase{"longPathKeepsItsTail", 0, 3, 0, -1, "Holidays 2024/Day 12/IMG_0042.jpg", 40,
                 "0 of 3 photos, 0 bytes saved: ...42.jpg"},
        TextCase{"noRoomForThePhoto", 0, 3, 0, -1, "IMG_0042.jpg", 31, "0 of 3 photos, 0 bytes saved"},
        TextCase{"narrowTerminal", 2, 10, 0, -1, "a.jpg", 10, "2 of 10 p"},
        TextCase{"controlCharacters", 0, 3, 0, -1, std::string("a\nb\x1b[2J\x07.jpg"), 80,
                 "0 of 3 photos, 0 bytes saved: a?b?[2J?.jpg"},
        TextCase{"c1AndIllFormedUTF8", 0, 3, 0, -1, std::string("\xc2\x9b" "1m\xff\xc3.jpg"), 80,
                 "0 of 3 photos, 0 bytes saved: ?1m??.jpg"},
        // Wide characters count twice, so a cut never lets the line wrap: 30 columns before the
        // photo, 7 left of 37: "..." and two of the photo's characters (2 + 2).
        TextCase{"wideCharacters", 0, 3, 0, -1, "\xe5\x86\x99\xe7\x9c\x9f\xe5\x86\x99\xe7\x9c\x9f", 38,
                 "0 of 3 photos, 0 bytes saved: ...\xe5\x86\x99\xe7\x9c\x9f"},
        TextCase{"utf8Name", 0, 3, 0, -1, "\xc3\xa9t\xc3\xa9.jpg", 80, "0 of 3 photos, 0 bytes saved: \xc3\xa9t\xc3\xa9.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program run with its standard error on a pseudo-terminal `columns` wide (raw mode, so the
// bytes read are those written) and its standard output on a pipe, or on the terminal as well.
struct TerminalRun {
  std::string terminal;
  std::string standardOutput;
  int status = -1;
};

TerminalRun runOnTerminal(const std::vector<std::string>& arguments, int columns, bool outputOnTerminal = false) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const std::string slavePath = ::ptsname(master);
  const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  ::ioctl(master, TIOCSWINSZ, &size);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputOnTerminal ? slave : output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  std::vector<std::string> words = {kExecutable.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kExecutable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  ::close(slave);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the program";
    return run;
  }

  // Both streams are read as they come, so that neither can fill up and stop the program.
  bool terminalOpen = true;
  bool outputOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((terminalOpen || outputOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{terminalOpen ? master : -1, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) break;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) run.terminal.append(buffer, static_cast<size_t>(n));
      terminalOpen = n > 0;  // EIO once the program's end closed the last descriptor of the terminal
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(output[0], buffer, sizeof buffer);
      if (n > 0) run.standardOutput.append(buffer, static_cast<size_t>(n));
      outputOpen = n > 0;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(master);
  ::close(output[0]);
  return run;
}

// The pieces of terminal output between carriage returns and line feeds: each is what one draw
// left on the line.
std::vector<std::string> drawnPieces(const std::string& terminal) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : terminal) {
    if (c == '\r' || c == '\n') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

class ProgressOnATerminal : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  fs::path photos = folder / "Photos";
  std::string brokenLine;

  void SetUp() override {
    fs::create_directories(photos);
    for (unsigned i = 0; i < 4; ++i) {
      testing::JPEGRecipe recipe;
      recipe.width = 320;
      recipe.height = 240;
      recipe.quality = 98;
      recipe.seed = i + 1;
      writeFile(photos / ("Photo number " + std::to_string(i) + " with a rather long name.jpg"), testing::makeJPEG(recipe));
    }
    writeFile(photos / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
    brokenLine = (fs::canonical(photos) / "broken.jpg").string() + ": This file is not a complete, readable JPEG.\n";
  }
};

TEST_F(ProgressOnATerminal, OneLineRedrawnInPlaceAndErasedWhileTheJSONStaysClean) {
  const TerminalRun run = runOnTerminal({"--batch", "--lossless", photos.string()}, 60);
  EXPECT_EQ(run.status, 1);  // the broken photo failed

  // Standard output has exactly the JSON lines: five results and the summary.
  EXPECT_EQ(run.standardOutput.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(run.standardOutput.begin(), run.standardOutput.end(), '\n'), 6) << run.standardOutput;
  EXPECT_EQ(run.standardOutput.find("of 5 photos"), std::string::npos);

  EXPECT_NE(run.terminal.find("\r0 of 5 photos, 0 bytes saved"), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find(" of 5 photos, "), std::string::npos);
  // The failure's line starts at the left edge, on a line of its own, the progress line erased first.
  EXPECT_NE(run.terminal.find("\r" + brokenLine), std::string::npos) << run.terminal;
  // No draw reaches the last column, so none wraps (the failure's own line may).
  for (const std::string& piece : drawnPieces(run.terminal)) {
    if (piece + "\n" != brokenLine) {
      EXPECT_LE(piece.size(), 59u) << piece;
    }
  }
  // Erased at the end: the last thing written is blanks between two carriage returns.
  const std::vector<std::string> pieces = drawnPieces(run.terminal);
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(pieces.back(), "");
  EXPECT_FALSE(pieces[pieces.size() - 2].empty());
  EXPECT_EQ(pieces[pieces.size() - 2].find_first_not_of(' '), std::string::npos) << pieces[pieces.size() - 2];
  // Nothing but plain characters, carriage returns and line feeds: no terminal control sequence.
  for (const char c : run.terminal) {
    EXPECT_TRUE(c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  }
}

// Typed at a terminal without redirection: each JSON line starts at the left edge, the progress
// line erased before it, and ends whole.
TEST_F(ProgressOnATerminal, JSONLinesOnTheSameTerminalAreNeverWrittenAfterTheProgressLine) {
  const TerminalRun run = runOnTerminal({"--batch", "--lossless", photos.string()}, 200, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardOutput, "");
  size_t jsonLines = 0;
  for (size_t at = run.terminal.find('{'); at != std::string::npos; at = run.terminal.find('{', at + 1)) {
    ++jsonLines;
    EXPECT_EQ(run.terminal[at - 1], '\r') << run.terminal.substr(0, at + 1);
    const size_t end = run.terminal.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(run.terminal[end - 1], '}') << run.terminal.substr(at, end - at);
  }
  EXPECT_EQ(jsonLines, 6u);
  EXPECT_NE(run.terminal.find(" of 5 photos"), std::string::npos);
}

TEST_F(ProgressOnATerminal, QuietLeavesOnlyTheFailures) {
  for (const char* quiet : {"--quiet", "-q"}) {
    const TerminalRun run = runOnTerminal({"--batch", quiet, "--lossless", photos.string()}, 60);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.terminal, brokenLine);
    EXPECT_EQ(std::count(run.standardOutput.begin(), run.standardOutput.end(), '\n'), 6);
  }
}

}  // namespace
}  // namespace orbisk
