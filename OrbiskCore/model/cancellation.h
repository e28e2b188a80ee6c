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
//
// A token made with a parent also counts as cancelled once the parent is: a piece of work that
// may be dropped on its own (a speculative encode) gets such a token, so that cancelling the run
// still stops it, while cancelling it leaves the run alone. The parent must outlive the token.
class CancellationToken {
 public:
  CancellationToken() = default;
  explicit CancellationToken(const CancellationToken* parent) : parent_(parent) {}
  CancellationToken(const CancellationToken&) = delete;
  CancellationToken& operator=(const CancellationToken&) = delete;

  void cancel();
  bool isCancelled() const;
  // Throws CancellationError once the token has been cancelled; long operations call it between steps.
  void check() const;

 private:
  const CancellationToken* parent_ = nullptr;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

}  // namespace orbisk
