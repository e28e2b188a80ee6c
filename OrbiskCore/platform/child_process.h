#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk {

// How a child process ended: its exit code, or the signal that killed it.
struct ExitStatus {
  enum class Kind { exited, signalled };
  Kind kind = Kind::exited;
  int code = 0;  // exit code (0…255) or signal number

  static ExitStatus exited(int code) { return {Kind::exited, code}; }
  static ExitStatus signalled(int signal) { return {Kind::signalled, signal}; }
  bool exitedWith(int value) const { return kind == Kind::exited && code == value; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// How a child process is started besides its arguments.
struct ChildOptions {
  // Above 0: the child runs that much nicer than its starter (the nice value is raised by it, at
  // most to 19), so that it takes the processors only when other work leaves them free; a priority
  // that cannot be changed is kept.
  int lowerPriority = 0;
  // 0 or more: the child's standard output is this descriptor of the caller's (e.g. a pipe's
  // writing end) instead of /dev/null.
  int standardOutput = -1;
  // "NAME=value" entries of the child's environment that take the place of the parent's NAME, or
  // join the parent's environment where it has no NAME.
  std::vector<std::string> environment;
};

// One child process, started from an argument vector (never through a shell). Its standard output
// (unless the caller gives a descriptor for it) and standard error go to /dev/null; standard input
// and working folder are the parent's, and so is the environment but for the entries the caller
// sets; no other descriptor is passed on; signal mask and dispositions are reset to the defaults
// in the child.
//
// The child dies with its starter: the kernel sends it SIGKILL when the thread that called spawn
// ends, and so when the whole process is killed (set in the child before execve, after checking
// that the parent is still there). A child is therefore kept by the thread that started it.
//
// The object owns the child: destroying it while the child still runs kills (SIGKILL) and reaps
// it, so an exception never leaves a stray process or a zombie behind. Move-only; one thread at a
// time uses an instance.
class ChildProcess {
 public:
  // Starts `executable` with argument zero = its path, followed by `arguments`, as `options` say.
  // Throws std::filesystem::filesystem_error naming the executable when the process cannot be
  // started (missing, not executable, not a program…).
  static ChildProcess spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                            const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Waits at most `timeout` for the child to end. Returns its status once it has ended and been
  // reaped; nothing while it still runs. After it has returned a status, the object no longer owns
  // a child and must not be waited for again.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
  // Waits as long as it takes. Needs a running child (std::logic_error otherwise).
  ExitStatus wait();
  // Asks the child to end (SIGTERM, then SIGCONT so that a stopped child acts on it) and reaps
  // it. A child that is still there after `grace`
  // (it ignores or handles the request) is killed with SIGKILL, so this always returns. Needs a
  // running child (std::logic_error otherwise).
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  ChildProcess(pid_t pid, FileDescriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  // Reaps the child if it has ended; blocks when `block`.
  std::optional<ExitStatus> reap(bool block);
  void killAndReap() noexcept;

  pid_t pid_ = -1;
  FileDescriptor pidfd_;  // invalid where pidfd_open is not available: then waitFor polls
};

}  // namespace orbisk
