/*
 * One thread polls two descriptors: a signalfd that turns a blocked signal into a cancel, and an
 * eventfd through which the destructor ends the thread.
 */
#include "Orbisk/cli/signal_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace orbisk::Launcher {

SignalWatcher::SignalWatcher(CancellationToken& token) : token_(token) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the signalfd: an unblocked signal would take its default action instead of
  // waiting to be read.
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  signals_ = FileDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signals_.valid() || !stop_.valid()) return;
  thread_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Retried when interrupted, because without this wake-up the join below could wait forever.
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void SignalWatcher::watch() {
  while (true) {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (fds[0].revents != 0 && ::read(signals_.get(), &info, sizeof info) == sizeof info) {
      // Set before the cancel, so code that sees the token cancelled by a signal also finds
      // interrupted() true.
      interrupted_ = true;
      token_.cancel();
    }
  }
}

}  // namespace orbisk::Launcher
