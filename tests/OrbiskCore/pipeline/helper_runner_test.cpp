/*
 * Checks how an outside compression tool is run: its arguments, its work folder, its environment,
 * and how its ending becomes a result, a cause or an error. Most tests write a small shell script
 * with tool(), build a ToolRequest for it and call runTool or one of the entry points around it,
 * then read what the script left in the records folder. Each test in the fixture works under its
 * own TMPDIR, so leftovers() shows whether a run removed its work folder after success, failure or
 * cancelling. A few tests use the real encoder and jpegtran. The last class swaps in a tiny file
 * system to provoke a full disk.
 */
#include "OrbiskCore/pipeline/helper_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "OrbiskCore/platform/work_folder.h"
#include "support/hostile_files.h"
#include "support/child_programs.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"
#include "support/write_protection.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::shellWord;
using testing::TemporaryFolder;
using testing::writeExecutable;

// The run of `tool` as jpegtran or, with `arguments`, as the encoder given them.
ToolRequest requestFor(const fs::path& tool, std::span<const uint8_t> original,
                       const std::optional<std::vector<std::string>>& arguments) {
  // An absent list and an empty list differ: absent means jpegtran, while an empty one means the
  // encoder with nothing after its two file names.
  return arguments ? ToolRequest::encoderRun(tool, original, *arguments) : ToolRequest::jpegtranRun(tool, original);
}

// Framed by JPEG's start and end markers but not a decodable picture, which the shell scripts do
// not mind. The zero byte would expose any step that treated the bytes as a C string.
const std::vector<uint8_t> kOriginal = {0xFF, 0xD8, 0xFF, 0xE0, 'o', 'r', 'i', 'g', 0x00, 0xFF, 0xD9};

// A file that cannot be opened gives an empty string and no error, so a record that a script never
// wrote reads as "".
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // Lines come back without their newline. The scripts record one argument per line, so an
  // argument that itself held a newline would show up as two.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// True once `pid` is neither running nor a zombie of ours.
bool reaped(pid_t pid) {
  int status = 0;
  // waitpid fails with ECHILD only when the process is no child waiting to be collected, and kill
  // with signal 0 fails with ESRCH only when nothing has that number any more. A running child
  // makes waitpid return 0 and so gives false. A zombie also gives false, but the question
  // collects it, so a second call could answer differently.
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD && ::kill(pid, 0) < 0 && errno == ESRCH;
}

// Every test runs with TMPDIR pointing at a private folder, so that left-over work folders show.
class HelperRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* previous = std::getenv("TMPDIR")) previousTemporaryFolder_ = previous;
    fs::create_directory(temporary());
    fs::create_directory(records());
    ::setenv("TMPDIR", temporary().c_str(), 1);
  }
  void TearDown() override {
    // Absent means that TMPDIR was not set before the test, and then it is removed again; setting
    // it to an empty string would not restore the same state.
    if (previousTemporaryFolder_) {
      ::setenv("TMPDIR", previousTemporaryFolder_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  fs::path temporary() const { return folder_ / "tmp"; }
  // Kept apart from the temporary folder, so that what the scripts write does not count as a
  // leftover work folder.
  fs::path records() const { return folder_ / "records"; }

  // A /bin/sh tool; `body` may use RECORDS, the folder where it may leave what it saw.
  fs::path tool(const std::string& name, const std::string& body) {
    // RECORDS is set by the script's own second line and is not taken from the environment. The
    // path goes through shellWord so that unusual characters in it cannot break the assignment.
    return writeExecutable(folder_ / name, "#!/bin/sh\nRECORDS=" + shellWord(records().string()) + "\n" + body);
  }

  // Names of everything left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // Names starting with a dot are included, so a hidden leftover would be seen too. The order is
    // whatever the file system gives, which matters once there is more than one name.
    for (const auto& entry : fs::directory_iterator(temporary())) names.push_back(entry.path().filename().string());
    return names;
  }

  TemporaryFolder folder_;
  std::optional<std::string> previousTemporaryFolder_;
};

// Records its arguments, the input it was given and its work folder's mode, then writes a result.
constexpr const char* kRecorder = R"SH(printf '%s\n' "$@" > "$RECORDS/argv"
for argument in "$@"; do
  case "$argument" in
    */result.jpg) stat -c %a "${argument%/result.jpg}" > "$RECORDS/mode"; printf 'made by the tool' > "$argument" ;;
    *) [ -f "$argument" ] && cp "$argument" "$RECORDS/input" ;;
  esac
done
exit 0
)SH";

struct ArgumentCase {
  const char* name;
  // Absent runs the script as jpegtran; an empty list runs it as the encoder without extra
  // arguments.
  std::optional<std::vector<std::string>> extra;
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one HelperRunner already has.
class HelperRunnerArguments : public HelperRunner, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(HelperRunnerArguments, PassesTheFixedArgumentVectorInAPrivateWorkFolder) {
  const ArgumentCase& tc = GetParam();
  CancellationToken token;
  const auto result = runTool(requestFor(tool("recorder", kRecorder), kOriginal, tc.extra), token).bytes;

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, bytesOf("made by the tool"));
  EXPECT_EQ(readFile(records() / "input"), kOriginal);
  // The folder holds a copy of the user's photo, so its mode gives access to the owner alone.
  EXPECT_EQ(readText(records() / "mode"), "700\n");

  const std::vector<std::string> argv = readLines(records() / "argv");
  std::string input;
  std::string output;
  if (!tc.extra) {
    // Nine fixed words, then the output and the input path. The check is fatal because the lines
    // below index up to argv[10].
    ASSERT_EQ(argv.size(), 11u);
    // -maxmemory counts thousands of bytes: 2 GiB.
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 9),
              (std::vector<std::string>{"-copy", "all", "-optimize", "-progressive", "-maxscans", "500", "-maxmemory",
                                        "2147483", "-outfile"}));
    // The two tools take their files in opposite order: for jpegtran the output follows -outfile
    // and the input comes last, while the encoder gets the input first and the output second.
    output = argv[9];
    input = argv[10];
  } else {
    ASSERT_EQ(argv.size(), 2 + tc.extra->size());
    input = argv[0];
    output = argv[1];
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.end()), *tc.extra);
  }
  // The inner replacement puts a backslash before each character that has a meaning in a regular
  // expression, so that a dot in the temporary path matches only a dot. The rest is the pattern of
  // a random UUID in capitals: its third group starts with 4 and its fourth with 8, 9, A or B.
  const std::regex workFolder(std::regex_replace(temporary().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              "/Orbisk-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, workFolder)) << output;
  // The search above would accept any text around the folder's name; this comparison pins the
  // whole path, with the file directly inside the work folder.
  EXPECT_EQ(output, match.str() + "/result.jpg");
  EXPECT_EQ(input, match.str() + "/source.jpg");
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, HelperRunnerArguments,
                         ::testing::Values(ArgumentCase{"jpegtran", std::nullopt},
                                           ArgumentCase{"encoderQuality", std::vector<std::string>{"85"}},
                                           ArgumentCase{"encoderPixels",
                                                        std::vector<std::string>{"90", "--rgb", "640", "480"}},
                                           ArgumentCase{"encoderEmptyExtra", std::vector<std::string>{}}),
                         [](const auto& info) { return std::string(info.param.name); });

// "absent" is a run without bytes and without an exception; the last three are thrown.
enum class RunOutcome { bytes, absent, invalidJPEG, tooLarge, fileError };

struct StatusCase {
  const char* name;
  const char* body;
  RunOutcome outcome;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class HelperRunnerStatus : public HelperRunner, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HelperRunnerStatus, ExitStatusDecidesTheOutcome) {
  const StatusCase& tc = GetParam();
  const fs::path helper = tool("status", tc.body);
  CancellationToken token;
  // All runs go as the encoder with one extra argument, so in the scripts $1 is the input and $2
  // the path for the result.
  const std::optional<std::vector<std::string>> quality = std::vector<std::string>{"85"};
  switch (tc.outcome) {
    case RunOutcome::bytes:
      EXPECT_EQ(runTool(requestFor(helper, kOriginal, quality), token).bytes, std::optional(bytesOf("done")));
      break;
    case RunOutcome::absent:
      EXPECT_EQ(runTool(requestFor(helper, kOriginal, quality), token).bytes, std::nullopt);
      break;
    case RunOutcome::invalidJPEG:
    case RunOutcome::tooLarge:
      try {
        (void)runTool(requestFor(helper, kOriginal, quality), token);
        ADD_FAILURE() << "no error";
      } catch (const PhotoProcessingError& error) {
        // Both outcomes throw the same exception type, so they share one branch, and only the
        // expected value depends on the case.
        EXPECT_EQ(error, tc.outcome == RunOutcome::invalidJPEG
                             ? PhotoProcessingError::invalidJPEG()
                             : PhotoProcessingError::unsupported(kTooLargeForSmartMessage));
      }
      break;
    case RunOutcome::fileError:
      try {
        (void)runTool(requestFor(helper, kOriginal, quality), token);
        ADD_FAILURE() << "no error";
      } catch (const fs::filesystem_error& error) {
        // Status 0 promises a result, so a missing result.jpg is a file error that names the file,
        // and not a quiet "no result".
        EXPECT_EQ(error.path1().filename(), "result.jpg");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
      }
      break;
  }
  EXPECT_TRUE(leftovers().empty());
}

// The scripts for 1, 2 and 4 write "done" before they fail: a result file counts only when the
// status is 0. In the signal cases the sleep keeps the script from running on to a normal end
// before the signal takes effect.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HelperRunnerStatus,
    ::testing::Values(StatusCase{"zeroWithResult", "printf done > \"$2\"\nexit 0\n", RunOutcome::bytes},
                      StatusCase{"zeroWithoutResult", "exit 0\n", RunOutcome::fileError},
                      StatusCase{"one", "printf done > \"$2\"\nexit 1\n", RunOutcome::absent},
                      StatusCase{"two", "printf done > \"$2\"\nexit 2\n", RunOutcome::invalidJPEG},
                      StatusCase{"three", "exit 3\n", RunOutcome::absent},
                      StatusCase{"four", "printf done > \"$2\"\nexit 4\n", RunOutcome::tooLarge},
                      StatusCase{"five", "exit 5\n", RunOutcome::absent},
                      StatusCase{"twoHundredFiftyFive", "exit 255\n", RunOutcome::absent},
                      // Signal number 2 is not exit status 2: no result, not an unreadable photo.
                      StatusCase{"killedByInterrupt", "printf done > \"$2\"\nkill -INT $$\nsleep 5\n", RunOutcome::absent},
                      StatusCase{"killedOutright", "kill -KILL $$\nsleep 5\n", RunOutcome::absent}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunnerCauseCase {
  const char* name;
  // Becomes the script's file name, which the cause is expected to repeat as its source.
  const char* toolName;
  const char* body;
  // Selects the kind of request; false leaves the extra arguments absent, so requestFor builds a
  // jpegtran run.
  bool encoderRun;
  std::optional<PhotoProcessingError> error;  // absent: no result, and no error
  const char* cause;
  friend void PrintTo(const RunnerCauseCase& c, std::ostream* os) { *os << c.name; }
};

class HelperRunnerCause : public HelperRunner, public ::testing::WithParamInterface<RunnerCauseCase> {};

// Whatever a failed run leads to, the tool and the way it ended travel with it; the user-facing
// error stays the one its status calls for.
TEST_P(HelperRunnerCause, AFailedRunKeepsTheToolAndHowItEnded) {
  const RunnerCauseCase& tc = GetParam();
  const fs::path helper = tool(tc.toolName, tc.body);
  CancellationToken token;
  const std::optional<std::vector<std::string>> extra =
      tc.encoderRun ? std::optional(std::vector<std::string>{"85"}) : std::nullopt;
  // A failed run reports its cause in one of two places: on the returned ToolOutput when it merely
  // has no result, or inside the thrown error when the status says something about the photo.
  if (!tc.error) {
    const ToolOutput output = runTool(requestFor(helper, kOriginal, extra), token);
    EXPECT_EQ(output.bytes, std::nullopt);
    ASSERT_TRUE(output.cause.has_value());
    EXPECT_EQ(output.cause->origin, FailureCause::Origin::tool);
    EXPECT_EQ(output.cause->source, tc.toolName);
    EXPECT_EQ(output.cause->text(), tc.cause);
  } else {
    try {
      (void)runTool(requestFor(helper, kOriginal, extra), token);
      ADD_FAILURE() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, *tc.error);
      EXPECT_STREQ(error.what(), tc.error->what());
      // The cause is compared separately, since the expected error was built without one and must
      // still match in kind and text.
      EXPECT_EQ(describeCause(error), tc.cause);
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

// Status 77 has no meaning attached, so its text stops after the number, whereas 1 to 4 add an
// explanation in brackets for the encoder. The same statuses 1 and 2 from jpegtran stay without
// one.
INSTANTIATE_TEST_SUITE_P(
    Causes, HelperRunnerCause,
    ::testing::Values(
        RunnerCauseCase{"encoderUnsupported", "orbisk-encode", "exit 3\n", true, std::nullopt,
                  "orbisk-encode exited with status 3 (unsupported JPEG)"},
        RunnerCauseCase{"encoderArguments", "orbisk-encode", "exit 1\n", true, std::nullopt,
                  "orbisk-encode exited with status 1 (wrong arguments or a file it cannot open)"},
        RunnerCauseCase{"encoderUnknownStatus", "orbisk-encode", "exit 77\n", true, std::nullopt,
                  "orbisk-encode exited with status 77"},
        RunnerCauseCase{"encoderBrokenInput", "orbisk-encode", "exit 2\n", true, PhotoProcessingError::invalidJPEG(),
                  "orbisk-encode exited with status 2 (unreadable or broken input)"},
        RunnerCauseCase{"encoderTooLarge", "orbisk-encode", "exit 4\n", true,
                  PhotoProcessingError::unsupported(kTooLargeForSmartMessage),
                  "orbisk-encode exited with status 4 (the picture needs more memory than it may use)"},
        // jpegtran's statuses are libjpeg's: 1 an error, 2 warnings; the encoder's meanings are not its.
        RunnerCauseCase{"jpegtranError", "jpegtran", "exit 1\n", false, std::nullopt, "jpegtran exited with status 1"},
        RunnerCauseCase{"jpegtranWarnings", "jpegtran", "exit 2\n", false, PhotoProcessingError::invalidJPEG(),
                  "jpegtran exited with status 2"},
        RunnerCauseCase{"jpegtranCrash", "jpegtran", "ulimit -c 0\nkill -SEGV $$\nsleep 5\n", false, std::nullopt,
                  "jpegtran was killed by SIGSEGV"},
        RunnerCauseCase{"encoderKilled", "orbisk-encode", "kill -KILL $$\nsleep 5\n", true, std::nullopt,
                  "orbisk-encode was killed by SIGKILL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperRunner, TheToolsEntryPointsKeepTheCause) {
  const fs::path encoder = tool("orbisk-encode", "exit 3\n");
  const fs::path jpegtran = tool("jpegtran", "ulimit -c 0\nkill -ABRT $$\nsleep 5\n");
  // Three bytes are exactly one RGB pixel, which agrees with the width and height of 1 passed
  // below.
  testing::writeFile(folder_ / "pixels.rgb", {1, 2, 3});
  CancellationToken token;
  const ToolOutput encoded = runEncoder(encoder, kOriginal, 85, token);
  ASSERT_TRUE(encoded.cause.has_value());
  EXPECT_EQ(encoded.cause->text(), "orbisk-encode exited with status 3 (unsupported JPEG)");
  const ToolOutput fromPixels = runEncoderOnPixels(encoder, folder_ / "pixels.rgb", "--rgb", 1, 1, 85, token);
  ASSERT_TRUE(fromPixels.cause.has_value());
  EXPECT_EQ(fromPixels.cause->text(), "orbisk-encode exited with status 3 (unsupported JPEG)");
  const ToolOutput transcoded = runTranscoder(jpegtran, kOriginal, token);
  ASSERT_TRUE(transcoded.cause.has_value());
  EXPECT_EQ(transcoded.cause->text(), "jpegtran was killed by SIGABRT");

  const fs::path working = tool("orbisk-encode-ok", "printf done > \"$2\"\n");
  const ToolOutput made = runEncoder(working, kOriginal, 85, token);
  EXPECT_EQ(made.bytes, std::optional(bytesOf("done")));
  // A run that succeeded carries no cause, so callers can tell the two apart by its presence.
  EXPECT_EQ(made.cause, std::nullopt);
  EXPECT_TRUE(leftovers().empty());
}

// Asked for, the baseline twin is named after the encoder's own arguments and read beside the
// result; a tool that exits 0 without writing it gives its result alone.
TEST_F(HelperRunner, BaselineTwinIsAskedForAfterTheArgumentsAndReadBesideTheResult) {
  testing::writeFile(folder_ / "pixels.rgb", {1, 2, 3});
  // The six usual arguments are input, output, quality, --rgb, width and height, which makes the
  // twin's flag $7 and its path $8. When the test in brackets is false its status is not 0, so the
  // explicit "exit 0" keeps the run a success.
  const fs::path encoder = tool("orbisk-encode", R"SH(printf '%s\n' "$@" > "$RECORDS/argv"
printf result > "$2"
[ "$7" = --baseline-copy ] && printf twin > "$8"
exit 0
)SH");
  CancellationToken token;
  const ToolOutput made =
      runEncoderOnPixels(encoder, folder_ / "pixels.rgb", "--rgb", 1, 1, 85, token, BaselineTwin::wanted);
  EXPECT_EQ(made.bytes, std::optional(bytesOf("result")));
  EXPECT_EQ(made.baselineTwin, std::optional(bytesOf("twin")));
  const std::vector<std::string> argv = readLines(records() / "argv");
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[6], "--baseline-copy");
  // The twin goes into the same work folder as the result, so it is removed together with it.
  EXPECT_EQ(fs::path(argv[7]).parent_path(), fs::path(argv[1]).parent_path());
  EXPECT_EQ(fs::path(argv[7]).filename(), "baseline.jpg");

  // The same script without the request: six arguments, no twin, and the result is unaffected.
  // Readers of the output must therefore expect the twin to be absent.
  const ToolOutput plain = runEncoderOnPixels(encoder, folder_ / "pixels.rgb", "--rgb", 1, 1, 85, token);
  EXPECT_EQ(plain.bytes, std::optional(bytesOf("result")));
  EXPECT_EQ(plain.baselineTwin, std::nullopt);
  EXPECT_EQ(readLines(records() / "argv").size(), 6u);

  const fs::path forgetful = tool("orbisk-encode-no-twin", "printf result > \"$2\"\n");
  const ToolOutput alone = runEncoder(forgetful, kOriginal, 85, token, BaselineTwin::wanted);
  EXPECT_EQ(alone.bytes, std::optional(bytesOf("result")));
  EXPECT_EQ(alone.baselineTwin, std::nullopt);
  EXPECT_TRUE(leftovers().empty());
}

// A tool that signals its twin on standard output has it handed over while it still runs; the
// run still succeeds or fails by how the tool ends, and a handover that cancels stops the tool.
TEST_F(HelperRunner, ASignalledTwinIsHandedOverWhileTheToolRuns) {
  testing::writeFile(folder_ / "pixels.rgb", {1, 2, 3});
  // Writes the twin, signals, and goes on only once the test has seen the twin.
  const std::string signalling = R"SH(echo $$ > "$RECORDS/pid"
printf twin > "$8"
printf B
for i in $(seq 500); do [ -e "$RECORDS/go" ] && break; sleep 0.01; done
)SH";
  // The shared part prints B on standard output as its signal and then waits for the "go" file for
  // at most 500 rounds of 0.01 s, about five seconds. After that it runs on regardless, so a
  // handover that never comes fails the checks and does not hang the test.
  const fs::path finishing = tool("orbisk-encode", signalling + "printf result > \"$2\"\nexit 0\n");
  CancellationToken token;
  std::optional<std::vector<uint8_t>> handed;
  bool toolRanOn = false;
  const TwinReady seeTwin = [&](std::vector<uint8_t> twin) {
    handed = std::move(twin);
    // Read before "go" is written: until then the script is still in its waiting loop, so finding
    // the process alive proves that the twin arrived during the run. Once released, it could end
    // at any moment.
    toolRanOn = fs::exists(records() / "pid") && !reaped(static_cast<pid_t>(std::stol(readText(records() / "pid"))));
    testing::writeFile(records() / "go", {});
  };
  const ToolOutput made = runEncoderOnPixels(finishing, folder_ / "pixels.rgb", "--rgb", 1, 1, 85, token,
                                             BaselineTwin::wanted, seeTwin);
  EXPECT_EQ(handed, std::optional(bytesOf("twin")));
  EXPECT_TRUE(toolRanOn);
  EXPECT_EQ(made.bytes, std::optional(bytesOf("result")));
  EXPECT_EQ(made.baselineTwin, std::nullopt) << "the twin is handed over once";
  EXPECT_TRUE(leftovers().empty());

  // Both traces of the first run are cleared. A "go" file left in place would let the second
  // script skip its wait, and an old value in handed would hide a handover that did not happen.
  fs::remove(records() / "go");
  handed.reset();
  const fs::path failing = tool("orbisk-encode-failing", signalling + "exit 2\n");
  EXPECT_THROW(runEncoderOnPixels(failing, folder_ / "pixels.rgb", "--rgb", 1, 1, 85, token, BaselineTwin::wanted,
                                  seeTwin),
               PhotoProcessingError);
  // The twin was already handed over when the tool failed, and that cannot be undone. Whoever
  // receives it must be ready for the run to throw afterwards.
  EXPECT_EQ(handed, std::optional(bytesOf("twin")));
  EXPECT_TRUE(leftovers().empty());

  // Removed so that the process number read at the end can only come from the script started next.
  fs::remove(records() / "pid");
  // exec lets sleep take over the shell's process, so the recorded number is that of the process
  // that really has to be stopped; no child of the shell is left running.
  const fs::path lingering = tool("orbisk-encode-lingering", R"SH(echo $$ > "$RECORDS/pid"
printf twin > "$8"
printf B
exec sleep 60
)SH");
  // Cancelled from inside the handover itself, so the runner has to notice the request right after
  // its own callback returns.
  CancellationToken stopping;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(runEncoderOnPixels(lingering, folder_ / "pixels.rgb", "--rgb", 1, 1, 85, stopping,
                                  BaselineTwin::wanted, [&](std::vector<uint8_t>) { stopping.cancel(); }),
               CancellationError);
  // Generous: the tool sleeps for a minute unless it is stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(reaped(static_cast<pid_t>(std::stol(readText(records() / "pid")))));
  EXPECT_TRUE(leftovers().empty());
}

// The real encoder signals its twin before it ends, and its result is the same as without the signal.
TEST_F(HelperRunner, RealEncoderSignalsItsTwinAndKeepsItsBytes) {
  const fs::path encoder = fs::path(ORBISK_TOOLS_DIR) / "orbisk-encode";
  constexpr int kWidth = 96, kHeight = 64;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
  // 288 is the length of one row in bytes, 96 pixels of three, so i / 288 is the row number and
  // shifts the pattern by 13 per row. The first byte of row 1, for example, is (288 * 7 + 13) %
  // 251 = 21. The picture is varied but the same in each run.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 288 * 13) % 251);
  testing::writeFile(folder_ / "pixels.rgb", pixels);
  CancellationToken token;
  const ToolOutput plain =
      runEncoderOnPixels(encoder, folder_ / "pixels.rgb", "--rgb", kWidth, kHeight, 80, token, BaselineTwin::wanted);
  std::optional<std::vector<uint8_t>> handed;
  const ToolOutput signalled =
      runEncoderOnPixels(encoder, folder_ / "pixels.rgb", "--rgb", kWidth, kHeight, 80, token, BaselineTwin::wanted,
                         [&](std::vector<uint8_t> twin) { handed = std::move(twin); });
  // Two absent values would compare equal, so both must be shown to exist before the comparisons
  // below mean anything.
  ASSERT_TRUE(plain.bytes.has_value());
  ASSERT_TRUE(plain.baselineTwin.has_value());
  EXPECT_EQ(signalled.bytes, plain.bytes);
  EXPECT_EQ(handed, plain.baselineTwin);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HelperRunner, GivenInputFileIsPassedInsteadOfSourceAndKept) {
  const fs::path pixels = folder_ / "pixels.rgb";
  testing::writeFile(pixels, {1, 2, 3, 4, 5, 6});
  // The listing is taken before the copy, while the work folder holds only what the runner itself
  // put there. -A includes hidden names.
  const fs::path helper = tool("encoder", R"SH(printf '%s\n' "$@" > "$RECORDS/argv"
ls -A "$(dirname "$2")" > "$RECORDS/work-folder"
cp "$1" "$2"
)SH");
  CancellationToken token;
  // The original is left empty because the input comes from inputFile. The six bytes written above
  // are the two RGB pixels that "2" by "1" announces.
  ToolRequest request = ToolRequest::encoderRun(helper, {}, {"92", "--rgb", "2", "1"});
  request.inputFile = pixels;
  const auto result = runTool(request, token).bytes;

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  const std::vector<std::string> argv = readLines(records() / "argv");
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[0], pixels.string());
  EXPECT_EQ(fs::path(argv[1]).filename(), "result.jpg");
  EXPECT_EQ(readText(records() / "work-folder"), "") << "no source.jpg is written when an input file is given";
  // The given file belongs to the caller and must still be there, unchanged, after the work folder
  // has been removed.
  EXPECT_EQ(readFile(pixels), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HelperRunner, ChildGetsNullOutputsAndInheritsInputEnvironmentAndFolder) {
  ::setenv("ORBISK_RUNNER_TEST", "inherited", 1);
  // A descriptor this process opened without O_CLOEXEC must still not reach the tool.
  const int leaked = ::open("/dev/zero", O_RDONLY);
  // A smaller number would mean that one of the standard streams was closed in this process, and
  // the check for a leaked descriptor would then look at a stream the tool is meant to have.
  ASSERT_GE(leaked, 3);
  // Read the shell's own descriptors first: a redirection would change them while it runs.
  const fs::path helper = tool("environment", "in=$(readlink /proc/$$/fd/0)\n"
                                              "out=$(readlink /proc/$$/fd/1)\n"
                                              "err=$(readlink /proc/$$/fd/2)\n"
                                              "if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                                  " ]; then leaked=open; else leaked=closed; fi\n"
                                                  "echo noise; echo noise >&2\n"
                                                  "printf '%s\\n' \"$in\" > \"$RECORDS/stdin\"\n"
                                                  "printf '%s\\n' \"$out\" > \"$RECORDS/stdout\"\n"
                                                  "printf '%s\\n' \"$err\" > \"$RECORDS/stderr\"\n"
                                                  "printf '%s\\n' \"$leaked\" > \"$RECORDS/leaked\"\n"
                                                  "pwd -P > \"$RECORDS/cwd\"\n"
                                                  "printf '%s' \"$ORBISK_RUNNER_TEST\" > \"$RECORDS/env\"\n"
                                                  "exit 1\n");
  CancellationToken token;
  // The script ends with status 1 on purpose: it writes no result, and status 0 without one would
  // throw before the records could be checked.
  EXPECT_EQ(runTool(ToolRequest::jpegtranRun(helper, kOriginal), token).bytes, std::nullopt);
  ::close(leaked);
  ::unsetenv("ORBISK_RUNNER_TEST");

  EXPECT_EQ(readText(records() / "stdout"), "/dev/null\n");
  EXPECT_EQ(readText(records() / "stderr"), "/dev/null\n");
  // If this process has no standard input, there is nothing to compare with what the tool saw.
  if (::fcntl(STDIN_FILENO, F_GETFD) != -1) {
    EXPECT_EQ(readText(records() / "stdin"), fs::read_symlink("/proc/self/fd/0").string() + "\n");
  }
  // Both sides are resolved, "pwd -P" in the script and canonical here, so a link in the current
  // folder's path makes no difference.
  EXPECT_EQ(readText(records() / "cwd"), fs::canonical(fs::current_path()).string() + "\n");
  EXPECT_EQ(readText(records() / "env"), "inherited");
  EXPECT_EQ(readText(records() / "leaked"), "closed\n");
}

// The tools' big buffers go on transparent huge pages; a choice of the user's own stands.
TEST_F(HelperRunner, ToolsAskForHugePagesUnlessTheUserChoseOtherwise) {
  const fs::path helper = tool("tunables", "printf '%s' \"$GLIBC_TUNABLES\" > \"$RECORDS/tunables\"\nexit 1\n");
  const char* own = std::getenv("GLIBC_TUNABLES");
  // A copy, because the loop changes the variable and the pointer from getenv may not survive
  // that.
  const std::optional<std::string> saved = own ? std::optional<std::string>(own) : std::nullopt;
  const struct {
    const char* set;  // null: not set
    const char* seen;
  } cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
  };
  // Three situations: with nothing set the tool gets the setting alone; with another tunable it is
  // appended after a colon; and a hugetlb value of the user's own is passed on untouched, without
  // a second entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set ? c.set : "unset");
    if (c.set) {
      ::setenv("GLIBC_TUNABLES", c.set, 1);
    } else {
      ::unsetenv("GLIBC_TUNABLES");
    }
    CancellationToken token;
    EXPECT_EQ(runTool(ToolRequest::encoderRun(helper, kOriginal, {"85"}), token).bytes, std::nullopt);
    EXPECT_EQ(readText(records() / "tunables"), c.seen);
  }
  // The fixture's TearDown restores only TMPDIR, so this variable has to be put back here for the
  // tests that follow.
  if (saved) {
    ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

struct CancelCase {
  const char* name;
  const char* body;
  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
};

class HelperRunnerCancel : public HelperRunner, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(HelperRunnerCancel, CancellingEndsTheRunAndReapsTheTool) {
  // The process number is written first, and both bodies end in exec, so sleep keeps that number
  // and it can be checked after the run.
  const fs::path helper = tool("sleeper", std::string("echo $$ > \"$RECORDS/pid\"\n") + GetParam().body);
  CancellationToken token;
  std::thread canceller([&] {
    // Cancel only once the tool is really running.
    for (int i = 0; i < 400 && !fs::exists(records() / "pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The "pid" file exists as soon as the shell opens it, a moment before the number is in it.
    // The pause leaves time for that, and for the script to reach its trap and exec. If the file
    // never appears, the loop gives up after 400 steps of 5 ms, and the token is cancelled all the
    // same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW((void)runTool(ToolRequest::encoderRun(helper, kOriginal, {"85"}), token), CancellationError);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Joined before the checks: a thread that is still joinable when it is destroyed would end the
  // whole test program.
  canceller.join();

  // Generous: the tool sleeps for a minute unless it is stopped.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  const pid_t pid = static_cast<pid_t>(std::stol(readText(records() / "pid")));
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(leftovers().empty());
}

// A signal ignored through trap stays ignored across exec, so the sleep in the second case does
// not react to SIGTERM either.
INSTANTIATE_TEST_SUITE_P(Tools, HelperRunnerCancel,
                         ::testing::Values(CancelCase{"endsOnRequest", "exec sleep 60\n"},
                                           // A tool that ignores SIGTERM is killed after a grace period.
                                           CancelCase{"ignoresTermination", "trap '' TERM\nexec sleep 60\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperRunner, CancelledByTheTimeTheToolEndsIsCancellation) {
  const fs::path helper = tool("quick", "printf done > \"$2\"\nexit 0\n");
  CancellationToken token;
  // Cancelled before the call, although the tool by itself would succeed at once: a finished
  // result does not outweigh the cancellation.
  token.cancel();
  EXPECT_THROW((void)runTool(ToolRequest::encoderRun(helper, kOriginal, {"85"}), token), CancellationError);
  EXPECT_TRUE(leftovers().empty());
}

// A tool that stops responding (here: it stops itself, as SIGSTOP would) is ended at its deadline
// and the photo fails with a text of its own; so is one that stops before signalling its twin.
TEST_F(HelperRunner, ToolThatStopsRespondingIsEndedAtItsDeadline) {
  struct Case {
    const char* name;
    bool signalsTwin;  // the run waits on the tool's twin signal rather than on its end
  };
  for (const Case& c : {Case{"plain run", false}, Case{"run waiting for its twin", true}}) {
    SCOPED_TRACE(c.name);
    // The loop runs twice in one records folder; without this a script that never started would be
    // judged by the previous round's number.
    fs::remove(records() / "pid");
    // SIGSTOP cannot be caught or ignored. The script stays a living process that never reaches
    // its "exit 0", so waiting for its end alone would last for ever.
    const fs::path helper = tool("stopping", "echo $$ > \"$RECORDS/pid\"\nkill -STOP $$\nexit 0\n");
    CancellationToken token;
    // Without a deadline the call would wait for ever: the token ends it instead, and the test fails.
    std::atomic<bool> returned = false;
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // After 1000 steps of 10 ms, about ten seconds, the token ends a call that is still waiting.
      // That is later than the five seconds allowed below, so a rescued run fails the time check
      // as well.
      if (!returned) token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
      ToolRequest request = ToolRequest::encoderRun(helper, kOriginal, {"85"});
      request.deadline = std::chrono::milliseconds(300);
      if (c.signalsTwin) {
        request.twin = BaselineTwin::wanted;
        // The script never prints its signal, so the runner sits waiting for a twin, and the
        // deadline has to apply to that wait too.
        request.twinReady = [](std::vector<uint8_t>) {};
      }
      (void)runTool(request, token);
      ADD_FAILURE() << "a stopped tool gave a result";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error.kind(), PhotoProcessingError::Kind::toolTimedOut);
      EXPECT_STREQ(error.what(), "A compression tool stopped responding and was ended. The original is untouched.");
      ASSERT_TRUE(error.cause());
      // The deadline of 300 ms is reported as 1 s, not as 0 s.
      EXPECT_EQ(error.cause()->text(), "stopping did not end within 1 s and was killed");
    } catch (const CancellationError&) {
      ADD_FAILURE() << "the stopped tool was waited for until the run was cancelled";
    }
    // Set before the join, so the watchdog leaves at its next 10 ms step and does not sit out its
    // ten seconds.
    returned = true;
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const std::string pid = readText(records() / "pid");
    // Fatal, because std::stoi throws on an empty text, which is what readText gives when the
    // script left no number.
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(reaped(std::stoi(pid))) << "the stopped tool is gone";
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST(ToolDeadline, LeavesEveryHealthyRunTimeAndGrowsWithTheInput) {
  // Even an input of no bytes gets a generous fixed minimum; the time that depends on size comes
  // on top of it.
  EXPECT_GE(toolDeadline(0), std::chrono::minutes(10));
  // A 50 MB photo, and the raw pixels of the largest one Smart takes (2^28 pixels, RGB).
  EXPECT_GE(toolDeadline(50'000'000), std::chrono::minutes(18));
  // 3 << 28 is 805,306,368 bytes: 2^28 pixels at three bytes each. The 64-bit type leaves no doubt
  // that the shifted value fits.
  EXPECT_GE(toolDeadline(uint64_t{3} << 28), std::chrono::hours(2));
}

TEST_F(HelperRunner, ToolThatCannotStartIsAnErrorNamingIt) {
  // Mode 0644 has no execute bit for anyone, and then even root cannot start the file.
  const fs::path notExecutable = writeExecutable(folder_ / "plain", "#!/bin/sh\nexit 0\n", 0644);
  const fs::path missing = folder_ / "missing";
  for (const fs::path& helper : {notExecutable, missing}) {
    CancellationToken token;
    try {
      (void)runTool(ToolRequest::jpegtranRun(helper, kOriginal), token);
      ADD_FAILURE() << "no error for " << helper;
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.path1(), helper);
      // The loop covers two reasons with one check: the plain file gives permission denied, and
      // the missing one no such file.
      EXPECT_TRUE(error.code() == std::errc::permission_denied || error.code() == std::errc::no_such_file_or_directory)
          << error.what();
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(HelperRunner, WorkFolderThatCannotBeMadeIsAnError) {
  std::string whyNot;
  const auto protection = testing::WriteProtection::protect(temporary(), whyNot);
  // If the folder cannot be protected here, the run would simply succeed and the test would say
  // nothing, so it is skipped with the reason.
  if (!protection) GTEST_SKIP() << whyNot;
  CancellationToken token;
  EXPECT_THROW((void)runTool(ToolRequest::jpegtranRun(tool("recorder", kRecorder), kOriginal), token), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(records() / "argv")) << "the tool must not run";
}

// As the C library's own temporary files do, a TMPDIR that is no folder is passed over for /tmp;
// nothing is created in its place.
TEST_F(HelperRunner, TemporaryFolderThatIsNoFolderFallsBackToTmp) {
  const fs::path missing = temporary() / "not" / "there";
  const fs::path file = temporary() / "file";
  testing::writeFile(file, {1});
  // The three ways to be unusable: a path whose parents do not exist, a plain file, and an empty
  // value.
  for (const fs::path& unusable : {missing, file, fs::path()}) {
    SCOPED_TRACE(unusable);
    ::setenv("TMPDIR", unusable.c_str(), 1);
    EXPECT_EQ(temporaryFolder(), fs::path("/tmp"));
    CancellationToken token;
    EXPECT_EQ(runTool(ToolRequest::jpegtranRun(tool("recorder", kRecorder), kOriginal), token).bytes, std::optional(bytesOf("made by the tool")));
    // jpegtran's last argument is its input, source.jpg in the work folder. rfind with position 0
    // asks only whether the text begins with the prefix.
    EXPECT_EQ(readLines(records() / "argv").back().rfind("/tmp/Orbisk-", 0), 0u);
  }
  EXPECT_FALSE(fs::exists(temporary() / "not"));
  // The one name left is the file that this test made itself; the runs went to /tmp and added
  // nothing here.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"file"});
}

TEST_F(HelperRunner, ConcurrentRunsKeepTheirOwnFolders) {
  const fs::path helper = tool("copier", "cp \"$1\" \"$2\"\n");
  CancellationToken token;
  std::vector<std::thread> threads;
  std::atomic<int> matches{0};
  for (int i = 0; i < 4; ++i) {
    // The loop variable is captured by value, since it moves on while the thread is still running;
    // the token, the script's path and the counter are shared by all threads.
    threads.emplace_back([&, i] {
      // Each thread has its own length and fill value: 1000 zeros, 101000 ones and so on up to
      // 301000 threes. Had two runs shared a folder, a mixed-up result would differ in size or
      // content.
      const std::vector<uint8_t> bytes(1000 + static_cast<size_t>(i) * 100000, static_cast<uint8_t>(i));
      for (int round = 0; round < 3; ++round) {
        if (runTool(ToolRequest::encoderRun(helper, bytes, {}), token).bytes == std::optional(bytes)) ++matches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads with three rounds each. The threads only count their matches, and the one check
  // is made here after all have been joined.
  EXPECT_EQ(matches.load(), 12);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HelperRunner, RealJpegtranTranscodesLosslessly) {
  const fs::path jpegtran = fs::path(ORBISK_TOOLS_DIR) / "jpegtran";
  testing::JPEGRecipe recipe;
  recipe.width = 80;
  recipe.height = 60;
  const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  CancellationToken token;
  const auto result = runTool(ToolRequest::jpegtranRun(jpegtran, jpeg), token).bytes;
  ASSERT_TRUE(result.has_value());
  // The pixels are compared and not the files: jpegtran writes the same picture with different
  // coding, so the bytes may differ while each decoded value must stay the same.
  EXPECT_EQ(testing::decodeJPEG(*result).pixels, testing::decodeJPEG(jpeg).pixels);
  // Input that is no JPEG at all gives "no result" and does not throw, the same outcome as status
  // 1 in the table above.
  EXPECT_EQ(runTool(ToolRequest::jpegtranRun(jpegtran, bytesOf("not a photo")), token).bytes, std::nullopt);
  EXPECT_TRUE(leftovers().empty());
}

// jpegtran keeps to the limits of every other JPEG decoder of Orbisk even when nothing checked
// the photo first: it refuses at once (status 1) instead of working through each scan or
// allocating gigabytes, and such a failure means "no result", not a broken photo.
TEST_F(HelperRunner, RealJpegtranKeepsToTheScanAndMemoryLimits) {
  const fs::path jpegtran = fs::path(ORBISK_TOOLS_DIR) / "jpegtran";
  testing::JPEGRecipe recipe;
  // The real picture is tiny. The first case changes only the size its header declares, to 30000
  // by 30000, or 900 million pixels, so the file stays small while the memory asked for is huge.
  recipe.width = 64;
  recipe.height = 48;
  CancellationToken token;
  // 2.7 GB of coefficients; without the limit this takes half a minute.
  EXPECT_EQ(runTool(requestFor(jpegtran, testing::withDeclaredSize(testing::makeJPEG(recipe), 30000, 30000), std::nullopt), token).bytes,
            std::nullopt);
  // One scan more than the limit, the smallest number that has to be refused; the picture itself
  // is only 64 by 64.
  EXPECT_EQ(runTool(requestFor(jpegtran, testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1), std::nullopt), token).bytes, std::nullopt);
  EXPECT_TRUE(leftovers().empty());
}

// A temporary folder on a full file system: the user is told that, not that the photo is broken.
class HelperRunnerFullDisk : public HelperRunner {
 protected:
  void SetUp() override {
    // The base goes first: it saves the old TMPDIR and makes the folders, and only then may the
    // variable be pointed at the small file system.
    HelperRunner::SetUp();
    fs::create_directory(small());
    if (::mount("tmpfs", small().c_str(), "tmpfs", 0, "size=256k") != 0) {
      // Mounting needs rights that a normal user often lacks. After a skip in SetUp the test body
      // does not run but TearDown does, and mounted_ is still false then, so nothing is unmounted.
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    mounted_ = true;
    ::setenv("TMPDIR", small().c_str(), 1);
  }
  void TearDown() override {
    // Unmounted while folder_ still exists, because a folder cannot be removed while a file system
    // is mounted on it.
    if (mounted_) ::umount(small().c_str());
    HelperRunner::TearDown();
  }
  // Lies beside the usual temporary folder, not in it. The inherited leftovers() does not look
  // here, so expectNoSpace checks this folder itself.
  fs::path small() const { return folder_ / "small"; }

  void expectNoSpace(const fs::path& helper, const std::vector<uint8_t>& original) {
    CancellationToken token;
    try {
      (void)runTool(ToolRequest::encoderRun(helper, original, {"85"}), token);
      ADD_FAILURE() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::noTemporarySpace());
    }
    EXPECT_TRUE(fs::is_empty(small())) << "the work folder must go";
  }

  bool mounted_ = false;
};

TEST_F(HelperRunnerFullDisk, ASourceThatDoesNotFitIsNoSpace) {
  // 512 KiB cannot fit into the 256 KiB mounted above, so writing source.jpg fails before there is
  // anything to start.
  expectNoSpace(tool("recorder", kRecorder), std::vector<uint8_t>(512 * 1024, 7));
  EXPECT_FALSE(fs::exists(records() / "argv")) << "the tool must not run";
}

TEST_F(HelperRunnerFullDisk, AToolThatRunsOutOfSpaceIsNoSpaceWhateverItsStatus) {
  // The encoder exits 2 when it cannot write its output, jpegtran 1.
  for (const char* status : {"1", "2"}) {
    SCOPED_TRACE(status);
    // The eleven bytes of the source fit; the million bytes written by head do not. The script
    // then ends with the given status whatever head reported. On their own, status 1 would mean no
    // result and 2 a broken photo, but the lack of space must win over both.
    expectNoSpace(tool("filler", std::string("head -c 1000000 /dev/zero > \"$2\"\nexit ") + status + "\n"), kOriginal);
  }
}

}  // namespace
}  // namespace orbisk
