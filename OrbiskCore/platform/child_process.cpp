#include "OrbiskCore/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace orbisk {
namespace {

// Where descriptors are closed one by one when the kernel lacks close_range.
constexpr long kDescriptorScanLimit = 65536;
// The nicest a process can be.
constexpr long kLowestPriority = 19;


// What the child needs to become the tool; filled in before clone, read by the child on its own stack.
// The child reports a failure through `error` (it shares the parent's memory until execve).
struct StartRequest {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* environment = nullptr;
  pid_t parent = -1;
  int lowerPriority = 0;
  int standardOutput = -1;  // where standard output goes instead of the null device, when 0 or more
  int error = 0;
};

// The kernel's own sigaction record (rt_sigaction): the C library's differs in layout.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// Code that runs in the child before execve is kept free of sanitizer bookkeeping.
#define ORBISK_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

[[noreturn]] ORBISK_CHILD_CODE void giveUp(StartRequest* request, long error) {
  request->error = static_cast<int>(error);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

ORBISK_CHILD_CODE long sysResult(long result) { return result < 0 ? -errno : result; }

// Runs in the child between clone and execve, sharing the parent's memory while the parent's
// thread waits. Only raw system calls: no C library state (locks, the sanitizers' bookkeeping, the
// thread's errno aside) may be touched from here.
ORBISK_CHILD_CODE int startTool(void* argument) {
  auto* request = static_cast<StartRequest*>(argument);

  // A tool must not outlive Orbisk: it holds a copy of the user's photo and keeps working for
  // nobody. The kernel kills it as soon as the thread that started it is gone...
  if (long result = sysResult(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0)); result < 0) {
    giveUp(request, -result);
  }
  // ...unless that happened before the request above: then the child has already been handed to
  // another parent and no signal will come.
  if (::syscall(SYS_getppid) != request->parent) giveUp(request, ESRCH);

  // Handlers and ignored signals of the parent would otherwise survive into the tool (ignored
  // ones across execve); the tool must start with the defaults and nothing blocked, so that
  // SIGTERM ends it.
  KernelSignalAction defaults{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    (void)::syscall(SYS_rt_sigaction, signal, &defaults, nullptr, sizeof(uint64_t));
  }

  // The tools' messages are of no use to anyone: both output streams go to the null device.
  const long null = sysResult(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC, 0));
  if (null < 0) giveUp(request, -null);
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    const long source = stream == STDOUT_FILENO && request->standardOutput >= 0 ? request->standardOutput : null;
    if (source == stream) {
      (void)::syscall(SYS_fcntl, stream, F_SETFD, 0);
    } else if (long result = sysResult(::syscall(SYS_dup3, source, stream, 0)); result < 0) {
      giveUp(request, -result);
    }
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the tool.
  if (sysResult(::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0)) < 0) {
    for (long fd = STDERR_FILENO + 1; fd < kDescriptorScanLimit; ++fd) (void)::syscall(SYS_close, fd);
  }

  // The system call's own getpriority answers 20 - nice.
  if (request->lowerPriority > 0) {
    if (const long raw = ::syscall(SYS_getpriority, PRIO_PROCESS, 0); raw >= 0) {
      const long nice = 20 - raw + request->lowerPriority;
      (void)::syscall(SYS_setpriority, PRIO_PROCESS, 0, nice < kLowestPriority ? nice : kLowestPriority);
    }
  }

  const uint64_t none = 0;
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  const long result = sysResult(::syscall(SYS_execve, request->path, request->argv, request->environment));
  giveUp(request, -result);
}

// The child's own stack while it shares the parent's memory.
class ChildStack {
 public:
  ChildStack() {
    memory_ = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory_ == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "cannot start tool");
  }
  ~ChildStack() { ::munmap(memory_, kSize); }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  // Stacks grow downwards here.
  void* top() const { return static_cast<char*>(memory_) + kSize; }

 private:
  static constexpr size_t kSize = 256 * 1024;
  void* memory_ = nullptr;
};

// Blocks every signal of the calling thread for its lifetime.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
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

namespace {

// The parent's environment with `entries` ("NAME=value") in place of its own NAME entries.
std::vector<char*> environmentWith(const std::vector<std::string>& entries) {
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view name = nameOf(*variable);
    const bool replaced = std::any_of(entries.begin(), entries.end(),
                                      [&](const std::string& entry) { return nameOf(entry) == name; });
    if (!replaced) environment.push_back(*variable);
  }
  for (const std::string& entry : entries) environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);
  return environment;
}

}  // namespace

ChildProcess ChildProcess::spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                 const ChildOptions& options) {
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(executable.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  StartRequest request;
  request.path = executable.c_str();
  request.argv = argv.data();
  std::vector<char*> environment;
  if (!options.environment.empty()) environment = environmentWith(options.environment);
  request.environment = environment.empty() ? environ : environment.data();
  request.parent = ::getpid();
  request.lowerPriority = options.lowerPriority;
  request.standardOutput = options.standardOutput;

  ChildStack stack;
  pid_t pid = -1;
  {
    // Until the child has reset its signal handlers, no handler of ours may run on its stack.
    const AllSignalsBlocked blocked;
    pid = ::clone(startTool, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
  }
  // CLONE_VFORK: the child has called execve (or given up) by the time clone returns.
  if (pid < 0) {
    throw std::filesystem::filesystem_error("cannot start tool", executable,
                                            std::error_code(errno, std::generic_category()));
  }
  if (request.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::filesystem::filesystem_error("cannot start tool", executable,
                                            std::error_code(request.error, std::generic_category()));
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
  // A stopped child (SIGSTOP, a debugger's stop) acts on the request only once it runs again.
  ::kill(pid_, SIGCONT);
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
