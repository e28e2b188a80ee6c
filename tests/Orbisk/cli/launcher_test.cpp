// The launcher's choice of mode, golden tests of the installation checks, and which libraries each
// kind of start loads: the built program runs as a child with pipes on its standard streams.
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/cli/launcher.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/json_reading.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::escapedSlashes;
using testing::ProgramRun;
using testing::runProgram;
using testing::TemporaryFolder;

// The exact line expected from a successful check: keys in byte order, slashes escaped, one line
// feed at the end. The comparison is textual, so callers pass a canonical folder, matching the
// link-free path the program derives for itself.
std::string toolsJSON(const fs::path& folder) {
  return "{\"encoder\":\"" + escapedSlashes((folder / "orbisk-encode").string()) + "\",\"jpegtran\":\"" +
         escapedSlashes((folder / "jpegtran").string()) + "\"}\n";
}

// The build's own tools, as the program sees them: /proc/self/exe has its links resolved.
fs::path buildTools() { return fs::canonical(ORBISK_TOOLS_DIR); }

struct CheckCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  // The markers "<tools>" and "READY <tools>" are swapped for real text in the test, because the
  // folder's path depends on where the build lives.
  std::string output;  // after the tools' JSON, "" means: no JSON expected
  int status;
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class InstallationCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(InstallationCheck, PrintsTheBuildsToolsOrStops) {
  const CheckCase& tc = GetParam();
  // The line is only sent once READY has arrived: the program must print it before it waits.
  const bool afterMove = tc.arguments[0] == "--check-after-move";
  const ProgramRun run = runProgram(kExecutable, tc.arguments, tc.input, afterMove ? "READY\n" : "");
  EXPECT_FALSE(run.timedOut);
  // Text other than the two markers is compared literally, as in the closed-input case, which
  // expects READY and nothing after it.
  const std::string expected = tc.output == "<tools>" ? toolsJSON(buildTools())
                               : tc.output == "READY <tools>" ? "READY\n" + toolsJSON(buildTools())
                                                               : tc.output;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, tc.status);
  EXPECT_EQ(run.standardOutput, expected);
  EXPECT_EQ(run.standardError, "");
}

// Words after the mode change nothing, even when they name another mode. For the check after a
// move, "moved" without a line feed is enough to continue, but input that ends without a single
// byte gives status 1 and no JSON.
INSTANTIATE_TEST_SUITE_P(
    Modes, InstallationCheck,
    ::testing::Values(
        CheckCase{"checkInstallation", {"--check-installation"}, "", "<tools>", 0},
        CheckCase{"extraWordsIgnored", {"--check-installation", "--assess", "x", "y"}, "", "<tools>", 0},
        CheckCase{"inputNotRead", {"--check-installation"}, "anything\n", "<tools>", 0},
        CheckCase{"afterMoveWithLine", {"--check-after-move"}, "\n", "READY <tools>", 0},
        CheckCase{"afterMoveLineWithoutNewline", {"--check-after-move", "more"}, "moved", "READY <tools>", 0},
        CheckCase{"afterMoveInputClosed", {"--check-after-move"}, "", "READY\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy of the program elsewhere finds the tools beside that copy, or none.
class RelocatedProgram : public ::testing::Test {
 protected:
  // Copies the program instead of linking to it: /proc/self/exe resolves links, so a linked
  // program would find the build's own tools and the layout under test would play no part.
  fs::path install(const std::string& relative) {
    const fs::path program = folder_ / relative;
    fs::create_directories(program.parent_path());
    fs::copy_file(kExecutable, program);
    return program;
  }
  // Makes a tools folder from links into the build; leaving out the encoder gives an incomplete
  // one. The returned path isn't canonical, so tests that compare it with the program's output
  // resolve it first.
  fs::path tools(const std::string& relative, bool withEncoder) {
    const fs::path tools = folder_ / relative;
    fs::create_directories(tools);
    fs::create_symlink(buildTools() / "jpegtran", tools / "jpegtran");
    if (withEncoder) fs::create_symlink(buildTools() / "orbisk-encode", tools / "orbisk-encode");
    return tools;
  }

  // GoogleTest builds a new fixture for each test, so one test's layout can't supply tools to
  // another.
  TemporaryFolder folder_;
};

TEST_F(RelocatedProgram, WithoutToolsDiscoveryFails) {
  const fs::path program = install("bin/orbisk");
  for (const char* mode : {"--check-installation", "--check-after-move"}) {
    // The line feed lets the check after a move get past its wait. READY is expected even though
    // discovery then fails, so it must be printed before the result is known.
    const ProgramRun run = runProgram(program, {mode}, "\n");
    EXPECT_EQ(run.status, 1) << mode;
    EXPECT_EQ(run.standardOutput, std::string(mode) == "--check-after-move" ? "READY\n" : "") << mode;
    EXPECT_EQ(run.standardError, "Compressor discovery failed\n") << mode;
  }
}

// The folder is in the right place relative to bin, as the installed layout in the next test
// shows, so the missing encoder is what makes discovery fail.
TEST_F(RelocatedProgram, FolderWithOnlyJpegtranDoesNotCount) {
  const fs::path program = install("bin/orbisk");
  tools("lib/orbisk/Tools", false);
  const ProgramRun run = runProgram(program, {"--check-installation"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardError, "Compressor discovery failed\n");
}

// Both layouts share one scratch folder but sit under separate roots, usr and App, so neither
// program has the other's tools beside it.
TEST_F(RelocatedProgram, InstalledLayoutAndBundleLayout) {
  const fs::path installed = tools("usr/lib/orbisk/Tools", true);
  ProgramRun run = runProgram(install("usr/bin/orbisk"), {"--check-installation"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardOutput, toolsJSON(fs::canonical(installed)));

  // Inside a "MacOS" folder the bundle's Resources/Tools comes before lib/orbisk/Tools.
  const fs::path bundle = tools("App/Contents/Resources/Tools", true);
  // This second folder is complete as well, so the result shows which one is preferred and not
  // merely which one exists.
  tools("App/Contents/lib/orbisk/Tools", true);
  run = runProgram(install("App/Contents/MacOS/orbisk"), {"--check-installation"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardOutput, toolsJSON(fs::canonical(bundle)));
}

// The program started through env(1) with `settings` in place of the environment variables it names
// (an empty value unsets the variable). The user's own configuration is never touched: the
// configuration folder is always a scratch one.
ProgramRun runWithEnvironment(const fs::path& program, const std::vector<std::pair<std::string, std::string>>& settings,
                              const std::vector<std::string>& arguments, const fs::path& configuration) {
  // env(1) wants its options first, then the assignments, then the program. That is why an unset
  // goes to the front and an assignment to the back: kNoDisplay gives "-u QT_QPA_PLATFORM -u
  // WAYLAND_DISPLAY -u DISPLAY XDG_CONFIG_HOME=... program".
  std::vector<std::string> command{"XDG_CONFIG_HOME=" + configuration.string()};
  for (const auto& [name, value] : settings) {
    if (value.empty()) {
      command.insert(command.begin(), {"-u", name});
    } else {
      command.push_back(name + "=" + value);
    }
  }
  // Must follow the loop: env takes the first word that is neither an option nor an assignment as
  // the command, and passes everything after it to that command.
  command.push_back(program.string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram("/usr/bin/env", command);
}

// QT_QPA_PLATFORM is unset too, since a value such as "offscreen" in the caller's environment
// would let Qt start without any display.
const std::vector<std::pair<std::string, std::string>> kNoDisplay = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

// The parameter is a whole command line without the program's name.
class LibrariesLoaded : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  TemporaryFolder folder_;
};

// The dynamic loader names every library it maps when LD_DEBUG=files: the command-line modes map
// the core's libraries and never Qt's.
TEST_P(LibrariesLoaded, CommandLineModesNeverLoadQt) {
  // The variable is set by env for the program it starts, and the loader writes its trace to
  // standard error.
  const ProgramRun run = runWithEnvironment(kExecutable, {{"LD_DEBUG", "files"}}, GetParam(), folder_.path());
  EXPECT_TRUE(run.exited);
  // Finding libjpeg shows that the trace was really produced; without this check, an empty trace
  // would satisfy the Qt check below. The status isn't compared, as one of the command lines names
  // a photo in a nonexistent folder.
  EXPECT_NE(run.standardError.find("file=libjpeg.so"), std::string::npos) << run.standardError;
  EXPECT_EQ(run.standardError.find("libQt6"), std::string::npos) << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(Modes, LibrariesLoaded,
                         ::testing::Values(std::vector<std::string>{"--check-installation"},
                                           std::vector<std::string>{"--verify-photo"},
                                           std::vector<std::string>{"--assess", "/nonexistent/photo.jpg"},
                                           std::vector<std::string>{"--batch"},
                                           std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"--version"}));

// The graphical start loads the desktop module: without a display, it is the module that says so.
TEST(GraphicalStart, LoadsTheDesktopModule) {
  TemporaryFolder configuration;
  const ProgramRun run = runWithEnvironment(kExecutable, kNoDisplay, {}, configuration.path());
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardOutput, "");
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // message and leaves the rest of it open.
  EXPECT_EQ(run.standardError.rfind("orbisk: no display to show the window on", 0), 0u) << run.standardError;
}

// Goes through two stages of an incomplete installation: first no lib/orbisk at all, then the
// folder without the module in it. The messages must differ, so that the user learns which part is
// missing.
TEST_F(RelocatedProgram, WithoutTheDesktopModuleTheGraphicalStartSaysWhy) {
  const fs::path program = install("bin/orbisk");
  ProgramRun run = runWithEnvironment(program, kNoDisplay, {}, folder_ / "config");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardError,
            "orbisk: cannot start the desktop application: its folder lib/orbisk is missing beside the program's "
            "folder\n");

  // Creating the Tools folder also creates its parent lib/orbisk, so the first complaint no longer
  // applies and the message has to name the module instead.
  tools("lib/orbisk/Tools", true);
  run = runWithEnvironment(program, kNoDisplay, {"photo.jpg"}, folder_ / "config");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardError.rfind("orbisk: cannot start the desktop application: ", 0), 0u) << run.standardError;
  EXPECT_NE(run.standardError.find("orbisk-desktop.so"), std::string::npos) << run.standardError;
}

struct DispatchCase {
  const char* name;
  // The views point at string literals, which live as long as the program, so the cases can be
  // copied freely.
  std::vector<std::string_view> arguments;
  Launcher::Mode mode;
  friend void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, FirstArgumentAloneChoosesTheMode) {
  // Calls the choice directly, without starting a child process.
  EXPECT_EQ(Launcher::chooseMode(GetParam().arguments), GetParam().mode);
}

using Launcher::Mode;
// For "--assess" the number of words counts as well: exactly one must follow. With none or two the
// start is graphical, while an empty path still counts as one. A mode's name is matched exactly
// and only in first place, so other capitals or a photo before it also lead to the graphical
// start.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Dispatch,
    ::testing::Values(DispatchCase{"noArguments", {}, Mode::graphical},
                      DispatchCase{"processSerialNumber", {"-psn_0_12345"}, Mode::graphical},
                      DispatchCase{"otherCase", {"--CHECK-INSTALLATION"}, Mode::graphical},
                      DispatchCase{"checkLater", {"x", "--check-installation"}, Mode::graphical},
                      DispatchCase{"check", {"--check-installation", "--assess", "a.jpg"}, Mode::checkInstallation},
                      DispatchCase{"checkAfterMove", {"--check-after-move"}, Mode::checkAfterMove},
                      DispatchCase{"assessWithoutPath", {"--assess"}, Mode::graphical},
                      DispatchCase{"assessWithTwoPaths", {"--assess", "a.jpg", "b.jpg"}, Mode::graphical},
                      DispatchCase{"assess", {"--assess", "a.jpg"}, Mode::assess},
                      DispatchCase{"assessEmptyPath", {"--assess", ""}, Mode::assess},
                      DispatchCase{"verifyPhoto", {"--verify-photo", "in.jpg", "out"}, Mode::verifyPhoto},
                      DispatchCase{"verifyPhotoAlone", {"--verify-photo"}, Mode::verifyPhoto},
                      DispatchCase{"help", {"--help", "ignored"}, Mode::help},
                      DispatchCase{"helpLater", {"photo.jpg", "--help"}, Mode::graphical},
                      DispatchCase{"shortHelpIsAPhotoName", {"-h"}, Mode::graphical},
                      DispatchCase{"version", {"--version"}, Mode::version}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbisk
