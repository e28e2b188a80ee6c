// The command-line modes print what the library behind a failure said after the designed text.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/failure_fixtures.h"
#include "support/json_reading.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::runProgram;
using testing::TemporaryFolder;

// The fixed part of the message, the same for both libraries; what differs is the cause that
// follows it.
constexpr const char* kInvalid = "This file is not a complete, readable JPEG.";

// One unreadable photo, with `cause` holding the library's name, a colon and its message, exactly
// as it must be printed.
struct Refused {
  const char* name;
  const char* file;
  std::vector<uint8_t> bytes;
  std::string cause;
};

// The messages are obtained from the same bytes through the fixture helpers and not written out
// here, so no library wording is fixed in this test.
std::vector<Refused> refusedPhotos() {
  const std::vector<uint8_t> jpeg = testing::jpegWithBogusSampling();
  const std::vector<uint8_t> heic = testing::heicWithoutPrimaryItem();
  return {{"libjpeg", "a.jpg", jpeg, "libjpeg: " + testing::libjpegHeaderMessage(jpeg)},
          {"libheif", "a.heic", heic, "libheif: " + testing::libheifReadMessage(heic)}};
}

TEST(FailureCauseOutput, VerifyAndAssessPrintItAfterTheDescription) {
  for (const Refused& photo : refusedPhotos()) {
    SCOPED_TRACE(photo.name);
    TemporaryFolder folder;
    const fs::path path = folder / photo.file;
    testing::writeFile(path, photo.bytes);
    // These two modes print the text without the photo's path, unlike batch mode, which puts the
    // path and a colon before it.
    const std::string expected = std::string(kInvalid) + " (" + photo.cause + ")\n";

    const ProgramRun verify = runProgram(kExecutable, {"--verify-photo", path.string(), (folder / "out").string()});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.standardOutput, "");
    EXPECT_EQ(verify.standardError, expected);

    const ProgramRun assess = runProgram(kExecutable, {"--assess", path.string()});
    EXPECT_EQ(assess.status, 1);
    EXPECT_EQ(assess.standardOutput, "");
    EXPECT_EQ(assess.standardError, expected);
  }
}

TEST(FailureCauseOutput, BatchPrintsItOnTheStderrLineAndAsAKeyOfTheFailedPhoto) {
  for (const Refused& photo : refusedPhotos()) {
    SCOPED_TRACE(photo.name);
    TemporaryFolder folder;
    const fs::path path = folder / photo.file;
    testing::writeFile(path, photo.bytes);
    const ProgramRun run = runProgram(kExecutable, {"--batch", path.string()});
    EXPECT_EQ(run.status, 1);
    // Standard error joins the description and the cause on one line, whereas the JSON keeps them
    // apart: "method" has the fixed text alone and "cause" has the library's part without
    // parentheses.
    EXPECT_EQ(run.standardError, path.string() + ": " + kInvalid + " (" + photo.cause + ")\n");
    // The photo's result comes before the summary line, so the first line is the one to examine.
    const std::string firstLine = run.standardOutput.substr(0, run.standardOutput.find('\n'));
    EXPECT_EQ(testing::textValue(firstLine, "method"), kInvalid);
    EXPECT_EQ(testing::textValue(firstLine, "cause"), photo.cause);
    EXPECT_EQ(testing::textValue(firstLine, "status"), "failed");
  }
}

}  // namespace
}  // namespace orbisk
