#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <QObject>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/pipeline/original_restore.h"

namespace orbisk::app {

// One run of "Restore Originals…": OriginalRestore::restoreAll over the chosen photos and folders
// on one worker thread, each result handed back to the GUI thread with a queued call, in order.
//
// Confined to the GUI thread, which never waits on the worker; destroying the run cancels it and
// waits for its worker to end (a restore stops between two steps, at most one file copy away).
class RestoreRun : public QObject {
  Q_OBJECT

 public:
  using Result = OriginalRestore::RestoreResult;
  using Status = OriginalRestore::RestoreStatus;

  explicit RestoreRun(QObject* parent = nullptr);
  ~RestoreRun() override;

  // Starts the run over `locations`; once per object.
  void start(const std::vector<std::filesystem::path>& locations);
  // Asks the run to stop; it ends (finished) once the worker has noticed.
  void cancel();

  bool isRunning() const { return running_; }
  bool wasCancelled() const { return cancelled_; }
  const std::vector<Result>& results() const { return results_; }
  // Results with `status` so far.
  int64_t count(Status status) const;
  // Other files passed over, known once the run has finished.
  int64_t ignored() const { return ignored_; }
  // Why the whole run stopped, if an error (not a photo's) stopped it.
  const QString& failure() const { return failure_; }

 signals:
  // A result was appended to results().
  void resultAdded();
  // The run ended (completed, cancelled or failed); isRunning() is false from now on.
  void finished();

 private:
  void receive(Result result);
  void end(bool cancelled, int64_t ignored, const QString& failure);

  std::shared_ptr<CancellationToken> token_ = std::make_shared<CancellationToken>();
  std::thread worker_;
  bool running_ = false;
  bool cancelled_ = false;
  int64_t ignored_ = 0;
  QString failure_;
  std::vector<Result> results_;
};

}  // namespace orbisk::app
