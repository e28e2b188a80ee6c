/*
 * Pins down how the external tools are found: candidateFolders() derives possible tool folders
 * from the executable's path, resolve() picks the first folder in which both tools can be run, and
 * isExecutableFile() judges a single file. The tests build small trees in a temporary folder and
 * compare the returned paths. Only the place, order, kind and mode of the files matter, so a
 * trivial script serves for both tools.
 */
#include "OrbiskCore/pipeline/compression_tools.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_programs.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeExecutable;

constexpr const char* kScript = "#!/bin/sh\nexit 0\n";

class CompressionToolsTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // A tools folder holding the given tool files, made with the given modes.
  fs::path tools(const std::string& relative, mode_t jpegtranMode, std::optional<mode_t> encoderMode) {
    const fs::path path = folder(relative);
    writeExecutable(path / "jpegtran", kScript, jpegtranMode);
    // Without a mode the encoder is left out altogether, which is a different case from one that
    // is there but has no execute bit.
    if (encoderMode) writeExecutable(path / "orbisk-encode", kScript, *encoderMode);
    return path;
  }

  TemporaryFolder root_;
};

TEST_F(CompressionToolsTest, CandidatesFollowTheExecutablesPlace) {
  struct Case {
    const char* executable;
    std::vector<const char*> resourceFolders;  // made before asking
    std::vector<const char*> expected;
  };
  // Each case has a top folder of its own, so a folder made for one cannot change the answer for
  // another. Tree/bin/orbisk leads to Tree/lib/orbisk/Tools because Tree/lib/orbisk was made; Bare
  // has the same shape without that folder and yields nothing. The bundle candidate is expected
  // although its folder was not made.
  const std::vector<Case> cases = {
      {"App/Contents/MacOS/orbisk", {}, {"App/Contents/Resources/Tools"}},
      // Both candidates: the bundle-relative one first.
      {"Both/Contents/MacOS/orbisk", {"Both/Contents/lib/orbisk"}, {"Both/Contents/Resources/Tools", "Both/Contents/lib/orbisk/Tools"}},
      // The folder name is compared exactly.
      {"Lower/Contents/macos/orbisk", {}, {}},
      {"Lower2/Contents/macos/orbisk", {"Lower2/Contents/lib/orbisk"}, {"Lower2/Contents/lib/orbisk/Tools"}},
      {"Tree/bin/orbisk", {"Tree/lib/orbisk"}, {"Tree/lib/orbisk/Tools"}},
      {"Bare/bin/orbisk", {}, {}},
  };
  for (const Case& c : cases) {
    for (const char* resources : c.resourceFolders) folder(resources);
    std::vector<fs::path> expected;
    for (const char* relative : c.expected) expected.push_back(root_.path() / relative);
    EXPECT_EQ(CompressionTools::candidateFolders(root_.path() / c.executable), expected) << c.executable;
  }
  EXPECT_TRUE(CompressionTools::candidateFolders(std::nullopt).empty());
}

TEST_F(CompressionToolsTest, ResourceFolderMustBeAFolder) {
  folder("File/lib");
  // A regular file sits where the folder should be, so mere existence of the path is not enough.
  testing::writeFile(root_ / "File/lib/orbisk", {1});
  EXPECT_TRUE(CompressionTools::candidateFolders(root_ / "File/bin/orbisk").empty());
}

TEST_F(CompressionToolsTest, FirstFolderWithBothExecutableToolsWins) {
  const fs::path onlyJpegtran = tools("onlyJpegtran", 0755, std::nullopt);
  const fs::path noExecuteBits = tools("noExecuteBits", 0755, 0644);
  const fs::path jpegtranNotExecutable = tools("jpegtranNotExecutable", 0644, 0755);
  const fs::path first = tools("first", 0755, 0755);
  // The encoder has only the owner's execute bit: neither a read bit nor bits for others are
  // required.
  const fs::path second = tools("second", 0700, 0100);
  const fs::path missing = root_ / "missing";
  const fs::path directories = folder("directories");
  // Folders normally carry execute bits too, so these two can only be turned down for their kind.
  folder("directories/jpegtran");
  folder("directories/orbisk-encode");

  const auto at = [](const fs::path& f) { return CompressionTools{f / "jpegtran", f / "orbisk-encode"}; };
  EXPECT_EQ(CompressionTools::resolve({onlyJpegtran, first, second}), at(first));
  // Four unusable folders come first and are passed over; `second` stands before `first` here, so
  // the order given decides and not the names.
  EXPECT_EQ(CompressionTools::resolve({missing, noExecuteBits, jpegtranNotExecutable, directories, second, first}),
            at(second));
  EXPECT_EQ(CompressionTools::resolve({first, first}), at(first));
  EXPECT_EQ(CompressionTools::resolve({onlyJpegtran, noExecuteBits, jpegtranNotExecutable, directories, missing}),
            std::nullopt);
  EXPECT_EQ(CompressionTools::resolve({}), std::nullopt);
}

TEST_F(CompressionToolsTest, ExecutableFileFollowsLinksAndNeedsAnExecuteBit) {
  const fs::path tool = writeExecutable(root_ / "tool", kScript, 0755);
  const fs::path plain = writeExecutable(root_ / "plain", kScript, 0644);
  fs::create_symlink(tool, root_ / "link");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_TRUE(isExecutableFile(tool));
  EXPECT_TRUE(isExecutableFile(root_ / "link"));
  EXPECT_FALSE(isExecutableFile(plain));
  EXPECT_FALSE(isExecutableFile(root_ / "dangling"));
  EXPECT_FALSE(isExecutableFile(root_.path()));
}

}  // namespace
}  // namespace orbisk
