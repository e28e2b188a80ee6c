#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "Orbisk/app/run/run_hand_over.h"
#include "Orbisk/app/run/run_services.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/pipeline/file_scanner.h"

namespace orbisk::app {

class AppModel;

// Drives the runs of a batch on the application's model: starts a run's worker, takes its steps
// through the hand-over, applies them to the model's run state and stops the run. The model holds
// every value the views see and decides whether a run may start; this holds only what a run needs
// while it lasts (its token, worker, hand-over, the photos in progress).
//
// A run scans and processes on one background worker thread; its steps (the scan, each start and
// result, the end) come back to the GUI thread through one hand-over list, in the order the batch
// delivered them, and the GUI thread never waits for the worker. The GUI thread applies them in
// slices of about kApplyBudget, notifying once per slice, so a flood of quick results never keeps
// the event loop from painting and handling input; the rest waits for the next pass.
//
// Confined to the GUI thread, like its model, which must outlive it. Destroying it during a run
// cancels the run and waits for its worker to end (the model lives for the whole process, so this
// only happens in tests); steps still queued for it are dropped.
class RunController : public QObject {
 public:
  // The GUI thread's time for applying a run's steps in one pass of the event loop (half a frame);
  // a slice always applies at least one step.
  static constexpr std::chrono::milliseconds kApplyBudget{8};

  explicit RunController(AppModel& model);
  ~RunController() override;

  // Starts one run over `locations` (photos and folders, in this order) with `options`, replacing
  // the last run's results and counts on the model. The caller has checked that none is running.
  void start(const std::vector<std::filesystem::path>& locations, const OptimizationOptions& options);
  // Cancels the run in progress; it ends once its workers have noticed.
  void cancel();

  // Replaces the processing stage of the runs started from now on (tests and benchmarks).
  void setProcessor(RunProcessor processor) { processor_ = std::move(processor); }
  // Changes the GUI thread's time for a run's steps per pass (tests: 0 applies one step per pass).
  void setApplyBudget(std::chrono::milliseconds budget) { applyBudget_ = budget; }

 private:
  // A wake-up from the run's threads: steps wait in `handOver`.
  void stepsArrived(const std::shared_ptr<RunHandOver>& handOver);
  // Applies waiting steps, in order, for about kApplyBudget; schedules itself again for the rest.
  void applySteps();
  void scheduleApply();
  // Notifies the results, counters and lifetime total of the results received since the last call.
  void publishReceived();
  void didScan(const ScanResult& scan);
  void photoStarted(const std::filesystem::path& input);
  void receive(OptimizationResult&& result);
  void finish(bool cancelled);
  void updateCurrent();
  void failRun(const QString& message);
  void joinWorker();

  AppModel& model_;
  RunProcessor processor_;
  std::chrono::milliseconds applyBudget_ = kApplyBudget;

  // The run in progress: its token and worker, and the photos started but not yet finished.
  std::shared_ptr<CancellationToken> token_;
  std::thread worker_;
  std::vector<std::filesystem::path> activeInputs_;
  // Its steps: handed over by its threads, then taken into the backlog and applied in slices.
  std::shared_ptr<RunHandOver> handOver_;
  std::deque<RunStep> backlog_;
  bool applyScheduled_ = false;
  // Results received but not yet notified: how many, and the bytes they saved.
  int64_t unpublishedCount_ = 0;
  int64_t unpublishedSaved_ = 0;
};

}  // namespace orbisk::app
