// The manual page and the program's own help agree on the options, "--version" matches the page,
// and the page renders without a warning.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/build_tree.h"
#include "support/child_programs.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::runProgram;

const fs::path kManualPage = fs::path(ORBISK_BINARY_DIR) / "share/man/man1/orbisk.1";

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's source with its escapes for a hyphen and for fonts undone, so that options read as typed.
std::string plainManualPage() {
  std::string text = std::regex_replace(fileText(kManualPage), std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
}

// The option names in `text`: a word starting with one or two hyphens after a line start, blank,
// bracket, bar, comma or quote.
std::set<std::string> optionsIn(const std::string& text) {
  std::set<std::string> options;
  const std::regex option(R"((?:^|[\s\[|,("])(--?[a-z0-9][a-z0-9-]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) options.insert((*it)[1]);
  return options;
}

// The options the page describes: those in the heading line of each tagged paragraph (.TP).
std::set<std::string> describedOptions(const std::string& page) {
  std::set<std::string> options;
  std::istringstream lines(page);
  std::string line;
  bool heading = false;
  while (std::getline(lines, line)) {
    if (heading) {
      for (const std::string& option : optionsIn(line)) options.insert(option);
    }
    heading = line == ".TP";
  }
  return options;
}

std::string helpTexts() {
  const ProgramRun help = runProgram(kExecutable, {"--help"});
  const ProgramRun batchHelp = runProgram(kExecutable, {"--batch", "--help"});
  const ProgramRun restoreHelp = runProgram(kExecutable, {"--restore", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(batchHelp.status, 0);
  EXPECT_EQ(restoreHelp.status, 0);
  return help.standardOutput + batchHelp.standardOutput + restoreHelp.standardOutput;
}

TEST(ManualPage, NamesEveryOptionOfTheHelpAndDescribesNoOtherOne) {
  ASSERT_TRUE(fs::exists(kManualPage));
  const std::string page = plainManualPage();
  const std::string help = helpTexts();
  const std::set<std::string> inHelp = optionsIn(help);
  ASSERT_TRUE(inHelp.contains("--files-from") && inHelp.contains("--verify-photo")) << help;
  const std::set<std::string> inPage = optionsIn(page);
  for (const std::string& option : inHelp) EXPECT_TRUE(inPage.contains(option)) << option << " is not in the manual page";
  const std::set<std::string> described = describedOptions(page);
  EXPECT_TRUE(described.contains("--shard"));
  for (const std::string& option : described) EXPECT_TRUE(inHelp.contains(option)) << option << " is not in the help";
}

TEST(ManualPage, HelpShowsOneLinePerModeAndVersionMatchesThePage) {
  const ProgramRun help = runProgram(kExecutable, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.standardError, "");
  for (const char* mode : {"--check-installation", "--check-after-move", "--assess", "--verify-photo", "--batch",
                           "--restore", "--help", "--version"}) {
    EXPECT_TRUE(std::regex_search(help.standardOutput, std::regex(std::string("\n  ") + mode + "[ \n]")))
        << mode << " has no line of its own";
  }

  const ProgramRun version = runProgram(kExecutable, {"--version"});
  EXPECT_EQ(version.status, 0);
  std::smatch title;
  const std::string page = fileText(kManualPage);
  ASSERT_TRUE(std::regex_search(page, title, std::regex(R"re(\n\.TH ORBISK 1 "[0-9-]+" "(orbisk [0-9.]+)")re")));
  EXPECT_EQ(version.standardOutput, title[1].str() + "\n");
}

TEST(ManualPage, RendersWithoutAWarning) {
  const fs::path groff = "/usr/bin/groff";
  if (::access(groff.c_str(), X_OK) != 0) GTEST_SKIP() << "groff is not installed";
  const ProgramRun run = runProgram(groff, {"-man", "-Tutf8", "-ww", "-z", kManualPage.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace orbisk
