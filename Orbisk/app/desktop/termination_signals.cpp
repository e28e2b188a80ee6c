#include "Orbisk/app/desktop/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace orbisk::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The socket pair of the one instance: [0] read by the GUI thread, [1] written by the handler.
int signalSockets[2] = {-1, -1};
struct sigaction previousActions[std::size(kSignals)];

extern "C" void forwardSignal(int signalNumber) {
  const int savedErrno = errno;
  const char byte = static_cast<char>(signalNumber);
  // Non-blocking: if the socket is full, a termination is already waiting to be read.
  [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
    signalSockets[0] = signalSockets[1] = -1;
    return;  // the default handlers stay: the application still ends on these signals
  }
  notifier_ = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previousActions[i]);
}

TerminationSignals::~TerminationSignals() {
  if (signalSockets[0] < 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previousActions[i], nullptr);
  delete notifier_;
  ::close(signalSockets[0]);
  ::close(signalSockets[1]);
  signalSockets[0] = signalSockets[1] = -1;
}

void TerminationSignals::readSignals() {
  char bytes[16];
  while (true) {
    const ssize_t n = ::read(signalSockets[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) emit terminationRequested(bytes[i]);
  }
}

}  // namespace orbisk::app
