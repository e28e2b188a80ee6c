#pragma once

#include <exception>
#include <mutex>

namespace orbisk {

// Raised when a run is being cancelled. Distinct from every PhotoProcessingError: batch code
// ends the run on it instead of reporting a failed photo.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

// The one-shot cancelled flag shared by everything in one run (held by std::shared_ptr).
// Thread-safe: the controller cancels from the GUI thread while workers check it; the mutex is
// held only to read or write the flag. Nothing resets it; a new run makes a new token.
class CancellationToken {
 public:
  void cancel();
  bool isCancelled() const;
  // Throws CancellationError once the token has been cancelled; long operations call it between steps.
  void check() const;

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

}  // namespace orbisk
