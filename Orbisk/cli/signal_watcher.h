#pragma once

#include <atomic>
#include <thread>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/platform/file_descriptor.h"

namespace orbisk::Launcher {

// Turns SIGINT and SIGTERM into a cancellation of a run's token for as long as it lives, so that
// a command-line run stopped from the terminal ends as a cancelled run ends: nothing half-written.
// The signals are blocked in the calling thread, and so in every thread started afterwards (a
// batch's workers; child processes get a clean mask from the helper runner), and read from a
// signalfd by one watching thread. Must be made before the process starts any other thread.
class SignalWatcher {
 public:
  explicit SignalWatcher(CancellationToken& token);
  // A signal that comes after the run ended is dropped with the blocked mask kept: the process is
  // about to end with the run's own status.
  ~SignalWatcher();

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // True once a signal cancelled the token.
  bool interrupted() const { return interrupted_; }

 private:
  void watch();

  CancellationToken& token_;
  FileDescriptor signals_;
  FileDescriptor stop_;
  std::atomic<bool> interrupted_ = false;
  std::thread thread_;
};

}  // namespace orbisk::Launcher
