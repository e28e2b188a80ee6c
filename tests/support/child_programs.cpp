/*
 * Runs a child program with pipes on its three standard streams, exchanges data with it from one
 * poll loop under a deadline, then reaps it and reports how it ended. The loop keeps its state in
 * the pipe descriptors themselves: an end that is finished with becomes -1, and the loop stops
 * once the three ends held by the parent are closed or the time is up. The other functions prepare
 * such runs, writing a script with its file mode and quoting text for it.
 */
#include "support/child_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace orbisk::testing {
namespace {

// Reads errno, so call it straight after the failing call, before anything else can change the
// value. posix_spawn returns its error number instead, which is why runProgram builds that
// exception itself.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold the write
    // end of its own standard input and never see end of file there. The copies that dup2 places
    // on descriptors 0 to 2 do not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

}  // namespace

std::filesystem::path writeExecutable(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  {
    // The inner scope closes the stream before the function returns: Linux refuses to execute a
    // file that is still open for writing (ETXTBSY).
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  if (::chmod(path.c_str(), mode) != 0) fail("chmod");
  return path;
}

std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted part is ended, an escaped quote
      // added and a new part begun: it's becomes 'it'\''s'. Empty text still yields a word, ''.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::string& input, const std::string& inputAfter) {
  // A program that exits without reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so without this reset the child would inherit the
  // SIGPIPE setting made above.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program.string());
  // As long as the parent holds a write end of an output pipe, reading that pipe never reports end
  // of file, so these copies must go before the loop starts.
  in.closeRead();
  out.closeWrite();
  err.closeWrite();

  ProgramRun run;
  size_t written = 0;
  if (input.empty() && inputAfter.empty()) in.closeWrite();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    if (out.read < 0 && err.read < 0) in.closeWrite();  // the program has closed its outputs
    // With all three descriptors at -1, poll would just sleep until the deadline and the run would
    // be marked as timed out.
    if (in.write < 0 && out.read < 0 && err.read < 0) break;
    // Searches all the output so far, so a text split over two reads is still found. An empty
    // inputAfter matches at position 0 and allows writing at once.
    const bool mayWrite = run.standardOutput.find(inputAfter) != std::string::npos;
    if (mayWrite && input.empty()) in.closeWrite();
    // poll skips negative descriptors and leaves their revents at 0, so closed ends and withheld
    // input keep their places in the array.
    pollfd entries[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {mayWrite ? in.write : -1, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The clamp matters because a negative timeout makes poll wait forever.
    const int ready = ::poll(entries, 3, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (ready == 0) {
      run.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char buffer[4096];
      // A hangup without data also leads here: read then returns 0 and that end is closed.
      const ssize_t got = ::read(entries[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? run.standardOutput : run.standardError).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? out : err).closeRead();
      }
    }
    if (entries[2].fd >= 0 && entries[2].revents != 0) {
      const ssize_t got = ::write(in.write, input.data() + written, input.size() - written);
      if (got > 0) written += static_cast<size_t>(got);
      if (got < 0 && errno != EINTR) in.closeWrite();  // the program closed its input
      if (written == input.size()) in.closeWrite();
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return run;
}

}  // namespace orbisk::testing
