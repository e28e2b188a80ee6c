#include "OrbiskCore/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace orbisk {
namespace {

// posix_spawn attributes and file actions, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (int error = posix_spawnattr_init(&attributes_); error != 0) fail(error);
    attributesReady_ = true;
    if (int error = posix_spawn_file_actions_init(&actions_); error != 0) fail(error);
    actionsReady_ = true;
  }
  ~SpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  [[noreturn]] static void fail(int error) {
    throw std::system_error(error, std::generic_category(), "posix_spawn setup");
  }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributesReady_ = false;
  bool actionsReady_ = false;
};

ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::signalled(WTERMSIG(status));
  return ExitStatus::exited(WEXITSTATUS(status));
}

FileDescriptor openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return FileDescriptor();
}

}  // namespace

ChildProcess ChildProcess::spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  SpawnSetup setup;

  // The tools' messages are of no use to anyone: both output streams go to the null device.
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    if (int error = posix_spawn_file_actions_addopen(setup.actions(), stream, "/dev/null", O_WRONLY, 0); error != 0) {
      SpawnSetup::fail(error);
    }
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the tool.
  if (int error = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1); error != 0) {
    SpawnSetup::fail(error);
  }

  // The calling thread may block or ignore signals; the tool must still end on SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  if (int error = posix_spawnattr_setsigmask(setup.attributes(), &none); error != 0) SpawnSetup::fail(error);
  if (int error = posix_spawnattr_setsigdefault(setup.attributes(), &all); error != 0) SpawnSetup::fail(error);
  if (int error = posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      error != 0) {
    SpawnSetup::fail(error);
  }

  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(executable.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec in the child as posix_spawn's own result.
  if (int error = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
      error != 0) {
    throw std::filesystem::filesystem_error("cannot start tool", executable,
                                            std::error_code(error, std::generic_category()));
  }
  // The pid cannot be reused before we reap it, so opening the pidfd afterwards is safe.
  return ChildProcess(pid, openPidfd(pid));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { killAndReap(); }

std::optional<ExitStatus> ChildProcess::reap(bool block) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got == pid_) break;
    if (got == 0) return std::nullopt;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it (SIGCHLD ignored, or a stray waitpid(-1)). It has ended,
    // but its status is lost; report it as killed so nobody takes it for a success.
    pid_ = -1;
    pidfd_.reset();
    return ExitStatus::signalled(SIGKILL);
  }
  pid_ = -1;
  pidfd_.reset();
  return decode(status);
}

std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (pidfd_.valid()) {
    pollfd entry{pidfd_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // The pidfd becomes readable when the child ends; EINTR counts as a timeout.
    if (ready <= 0) return std::nullopt;
    return reap(true);
  }
  if (auto status = reap(false)) return status;
  std::this_thread::sleep_for(timeout);
  return reap(false);
}

ExitStatus ChildProcess::wait() {
  if (pid_ <= 0) throw std::logic_error("ChildProcess::wait without a running child");
  for (;;) {
    if (auto status = waitFor(std::chrono::milliseconds(1000))) return *status;
  }
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  // Never signal without a child of our own: kill(-1) or kill(0) would hit other processes.
  if (pid_ <= 0) throw std::logic_error("ChildProcess::terminate without a running child");
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    if (auto status = waitFor(std::chrono::milliseconds(25))) return *status;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ::kill(pid_, SIGKILL);
  return *reap(true);
}

void ChildProcess::killAndReap() noexcept {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  pidfd_.reset();
}

}  // namespace orbisk
