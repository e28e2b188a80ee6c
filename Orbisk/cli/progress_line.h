#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_result.h"

namespace orbisk::Launcher {

// The one line a batch run keeps up to date on a terminal:
//   "12 of 340 photos, 5.2 MB saved, about 3 min left: Trip/Day 1/IMG_0042.jpg"
// redrawn in place with carriage returns (no terminal control sequences), cut to the terminal's
// width so that it never wraps, and erased by clear() or the destructor. It draws only when it is
// enabled and its stream is a terminal; otherwise every call does nothing, so the run's output
// stays what it would be without it. Nothing here writes to standard output.
//
// Thread-safe: started() is called from the batch's worker threads, everything else from the
// thread that runs the batch.
class ProgressLine {
 public:
  ProgressLine(int descriptor, bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool active() const { return active_; }

  // While the photos are being looked for.
  void scanning();
  // The run proper begins with `total` photos to process.
  void begin(int64_t total);
  // A photo is about to be processed; it becomes the current photo.
  void started(const InputFile& photo);
  // A photo has its result.
  void finished(const OptimizationResult& result);
  // Writes `text` (a whole line, ending in a newline) to the stream, above the progress line.
  void printAbove(const std::string& text);
  // Runs `write`, which prints whole lines elsewhere, and returns what it returns. With `sameTerminal`
  // (its stream shows on the terminal too) the progress line is erased first and drawn again after.
  bool printAboveWith(bool sameTerminal, const std::function<bool()>& write);
  // Erases the line; the next update draws it again.
  void clear();

  // The text of the line for a terminal `columns` wide, without control characters (a file name's
  // are shown as '?'). Exposed for its tests.
  static std::string text(int64_t done, int64_t total, int64_t bytesSaved, std::chrono::seconds left, bool leftKnown,
                          const std::string& currentPhoto, int columns);

 private:
  void drawLocked(bool force);
  void clearLocked();
  void writeLocked(const std::string& bytes);

  const int descriptor_;
  const bool active_;
  std::mutex mutex_;
  bool scanning_ = false;
  int64_t total_ = 0;
  int64_t done_ = 0;
  int64_t bytesSaved_ = 0;
  std::string current_;
  std::chrono::steady_clock::time_point begun_;
  std::chrono::steady_clock::time_point lastDrawn_;
  size_t drawnWidth_ = 0;  // columns the line on the terminal takes now (0: nothing drawn)
};

}  // namespace orbisk::Launcher
