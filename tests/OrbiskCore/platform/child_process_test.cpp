/*
 * Starts small shell scripts as child processes and watches from outside how they begin, run and
 * end. The scripts are written into a temporary folder and report by writing a file, which a test
 * polls for or reads once the tool has ended; the rest shows in wait statuses and exceptions. Some
 * tests alter state of the whole process, such as the subreaper flag, the handling of SIGTERM or
 * environment variables, and undo it themselves, so they must not run in parallel with others in
 * one process.
 */
#include "OrbiskCore/platform/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_programs.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Orphaned descendants of the test become the test's children while it lives, so that the test
// can see how they end (instead of the machine's init reaping them unseen).
class Subreaper {
 public:
  // The flag belongs to the whole process and the destructor clears it without looking at its
  // earlier value, so two of these must not overlap.
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

std::optional<pid_t> waitForPidFile(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    pid_t pid = 0;
    // The shell creates the file before echo writes to it, so a missing or empty file only means
    // another round.
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// How `pid` (a child of ours) ended, if it ends within `limit`.
std::optional<int> waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A match also reaps the child, so its status can be fetched once only. 0 (still running) and
    // -1 (not our child) both lead to another try until the limit.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
  testing::TemporaryFolder folder;
  const fs::path pidFile = folder / "pid";
  // Records its pid (with the shell's built-in echo: no other process), then becomes a long sleep
  // under the same pid.
  const fs::path tool = testing::writeExecutable(
      folder / "tool", "#!/bin/sh\necho $$ > " + testing::shellWord(pidFile.string()) + "\nexec sleep 30\n");
  // Has to exist before the starter is killed, because the tool's new parent is chosen at the
  // moment it is orphaned.
  const Subreaper subreaper;

  // A starter process that is then killed outright: it gets no chance to clean up.
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  // The forked copy must not return into the test framework: it holds the tool until it is killed,
  // and _exit() skips the exit handlers it inherited.
  if (starter == 0) {
    try {
      ChildProcess child = ChildProcess::spawn(tool, {});
      ::pause();
    } catch (...) {
    }
    ::_exit(1);
  }
  // Checked only after the starter has been killed and reaped, so that a tool that never started
  // leaves no starter behind.
  const std::optional<pid_t> toolPid = waitForPidFile(pidFile, 5000ms);
  ::kill(starter, SIGKILL);
  ASSERT_TRUE(waitForEnd(starter, 5000ms));
  ASSERT_TRUE(toolPid) << "the tool never started";

  const std::optional<int> status = waitForEnd(*toolPid, 5000ms);
  if (!status) ::kill(*toolPid, SIGKILL);
  ASSERT_TRUE(status) << "the tool outlived the process that started it";
  // The sleep would end by itself with a normal exit, so a death by SIGKILL shows that it was
  // brought down.
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

TEST(ChildProcess, StartFailuresAreErrorsNamingTheProgramAndLeaveNoChild) {
  testing::TemporaryFolder folder;
  const fs::path notExecutable = testing::writeExecutable(folder / "plain", "#!/bin/sh\nexit 0\n", 0644);
  const fs::path noInterpreter = testing::writeExecutable(folder / "broken", "#!/nonexistent/shell\n");
  for (const fs::path& program : {folder / "missing", notExecutable, noInterpreter, folder.path()}) {
    SCOPED_TRACE(program);
    try {
      ChildProcess::spawn(program, {"x"});
      ADD_FAILURE() << "started";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.path1(), program);
      EXPECT_NE(error.code().value(), 0);
    }
    int status = 0;
    // With WNOHANG, 0 would mean a child still runs and a pid would mean one had ended unreaped;
    // -1 is the answer when there is no child at all.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child is left";
  }
}

TEST(ChildProcess, ToolStartsWithDefaultSignalsAndEndsOnTerminate) {
  // The calling thread ignores SIGTERM and blocks SIGINT; the tool must still end on SIGTERM.
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec and the blocked mask is kept too, so the tool
  // would inherit both unless they are reset for it.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGTERM, &ignore, &previous);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigset_t previousMask;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

  testing::TemporaryFolder folder;
  const fs::path tool = testing::writeExecutable(folder / "tool", "#!/bin/sh\nexec sleep 30\n");
  ChildProcess child = ChildProcess::spawn(tool, {});
  ::sigaction(SIGTERM, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  EXPECT_FALSE(child.waitFor(50ms));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(child.terminate(5000ms), ExitStatus::signalled(SIGTERM));
  // Ending well within the 5 s allowed shows that the tool reacted to the signal and was not
  // waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2000ms);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, RunsAsMuchNicerAsAskedAndNoNicerThanTheLowestPriority) {
  testing::TemporaryFolder folder;
  const fs::path niceFile = folder / "nice";
  // Field 19 of /proc/PID/stat is the nice value (the command name in field 2 has no spaces here).
  const fs::path tool = testing::writeExecutable(
      folder / "tool", "#!/bin/sh\nread -r line < /proc/$$/stat\nset -- $line\necho ${19} > " +
                           testing::shellWord(niceFile.string()) + "\n");
  // -1 is a valid nice value as well as the error result, so only errno tells them apart.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  for (const int lower : {0, 5, 40}) {
    SCOPED_TRACE(lower);
    ChildOptions options;
    options.lowerPriority = lower;
    ChildProcess child = ChildProcess::spawn(tool, {}, options);
    ASSERT_EQ(child.wait(), ExitStatus::exited(0));
    std::ifstream in(niceFile);
    int nice = -100;
    ASSERT_TRUE(in >> nice);
    // From a nice value of 0 the three rounds expect 0, 5 and 19, as 40 is cut to the lowest
    // priority.
    EXPECT_EQ(nice, std::min(own + lower, 19));
  }
}

TEST(ChildProcess, EnvironmentEntriesReplaceOrJoinTheParentsAndTheRestIsInherited) {
  testing::TemporaryFolder folder;
  const fs::path seen = folder / "seen";
  const fs::path tool = testing::writeExecutable(
      folder / "tool", "#!/bin/sh\nenv | grep '^ORBISK_CHILD_' | sort > " + testing::shellWord(seen.string()) + "\n");
  ::setenv("ORBISK_CHILD_KEPT", "parent", 1);
  ::setenv("ORBISK_CHILD_REPLACED", "parent", 1);
  ChildOptions options;
  options.environment = {"ORBISK_CHILD_REPLACED=child", "ORBISK_CHILD_JOINED=child"};
  ChildProcess child = ChildProcess::spawn(tool, {}, options);
  ::unsetenv("ORBISK_CHILD_KEPT");
  ::unsetenv("ORBISK_CHILD_REPLACED");
  // The exit status is that of sort, the last command of the pipe, so only the text below shows
  // whether grep found anything.
  ASSERT_EQ(child.wait(), ExitStatus::exited(0));
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "ORBISK_CHILD_JOINED=child\nORBISK_CHILD_KEPT=parent\nORBISK_CHILD_REPLACED=child\n");
}

}  // namespace
}  // namespace orbisk
