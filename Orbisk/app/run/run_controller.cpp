#include "Orbisk/app/run/run_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>

#include "Orbisk/app/run/app_model.h"
#include "OrbiskCore/pipeline/batch_optimizer.h"
#include "OrbiskCore/pipeline/jpeg_optimizer.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

const QString kFindingPhotos = QStringLiteral("Finding photos…");
const QString kPreparingNextPhotos = QStringLiteral("Preparing next photos…");
const QString kStoppingSafely = QStringLiteral("Stopping safely…");
const QString kNothingFound =
    QStringLiteral("No supported photos found. Add JPEG or HEIC photos, or a folder containing them.");

QString fileName(const fs::path& path) { return QFile::decodeName(path.filename().c_str()); }

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

RunController::RunController(AppModel& model) : model_(model) {}

RunController::~RunController() {
  if (token_) token_->cancel();
  joinWorker();
}

void RunController::joinWorker() {
  if (worker_.joinable()) worker_.join();
}

void RunController::start(const std::vector<fs::path>& locations, const OptimizationOptions& options) {
  token_ = std::make_shared<CancellationToken>();
  handOver_ = std::make_shared<RunHandOver>();
  backlog_.clear();
  unpublishedCount_ = 0;
  unpublishedSaved_ = 0;

  model_.reset();  // the last run's results and counts
  activeInputs_.clear();
  model_.deferArrivedOffer();
  model_.setRunning(true);
  model_.setScanning(true);
  model_.setCurrentName(kFindingPhotos);

  // The previous run's worker posted its finish as its last act; it has ended or is about to.
  joinWorker();
  // The worker refers to the controller plainly: the destructor cancels and joins it first, and Qt
  // drops queued calls to a controller that no longer exists.
  worker_ = std::thread([this, locations, options, token = token_, handOver = handOver_, processor = processor_] {
    // Called from the worker and from the batch's photo threads alike.
    const auto post = [this, &handOver](RunStep step) {
      if (handOver->give(std::move(step)))
        QMetaObject::invokeMethod(this, [this, handOver] { stepsArrived(handOver); }, Qt::QueuedConnection);
    };
    const std::optional<fs::path> excluded =
        options.output == OutputMode::folder ? options.exportFolder : std::nullopt;
    try {
      ScanResult scan = FileScanner::scan(locations, excluded, *token);
      const std::vector<InputFile> files = scan.files;
      post(std::move(scan));

      const BatchStartHandler onStart = [&post](const InputFile& file) { post(PhotoStarted{file.path}); };
      const BatchResultHandler onResult = [&post](const OptimizationResult& result) { post(result); };
      if (processor) {
        processor(files, options, *token, onStart, onResult);
      } else {
        const BatchOptimizer batch(std::make_shared<const JPEGOptimizer>());
        batch.optimize(files, options, *token, onStart, onResult);
      }
      post(RunEnded{false, std::nullopt});
    } catch (const CancellationError&) {
      post(RunEnded{true, std::nullopt});
    } catch (const std::exception& error) {
      post(RunEnded{false, errorText(error)});
    }
  });
}

void RunController::cancel() {
  if (token_) token_->cancel();
  model_.setCurrentName(kStoppingSafely);
}

void RunController::stepsArrived(const std::shared_ptr<RunHandOver>& handOver) {
  // A wake-up that outlived its run (its steps were taken with an earlier one), or one that comes
  // while a slice is already scheduled: that slice takes the new steps in turn.
  if (handOver != handOver_ || applyScheduled_) return;
  applySteps();
}

void RunController::scheduleApply() {
  if (applyScheduled_) return;
  applyScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        applyScheduled_ = false;
        applySteps();
      },
      Qt::QueuedConnection);
}

void RunController::applySteps() {
  if (!handOver_) return;
  for (RunStep& step : handOver_->take()) backlog_.push_back(std::move(step));
  QElapsedTimer clock;
  clock.start();
  while (!backlog_.empty()) {
    RunStep step = std::move(backlog_.front());
    backlog_.pop_front();
    if (auto* result = std::get_if<OptimizationResult>(&step)) {
      receive(std::move(*result));
    } else if (auto* started = std::get_if<PhotoStarted>(&step)) {
      photoStarted(started->input);
    } else {
      // Observers of the scan and of the end see the results before them already counted.
      publishReceived();
      if (auto* scan = std::get_if<ScanResult>(&step)) {
        didScan(*scan);
      } else {
        const auto& ended = std::get<RunEnded>(step);
        if (ended.failure) failRun(*ended.failure);
        else finish(ended.cancelled);
        return;
      }
    }
    if (clock.elapsed() >= applyBudget_.count()) break;
  }
  publishReceived();
  if (!backlog_.empty()) scheduleApply();
}

void RunController::publishReceived() {
  if (unpublishedCount_ == 0) return;
  const int64_t count = std::exchange(unpublishedCount_, 0);
  const int64_t saved = std::exchange(unpublishedSaved_, 0);
  emit model_.resultsChanged();
  model_.setCompleted(model_.completed() + count);
  // Written once for the whole slice: the settings file is replaced and synced on every write.
  model_.setLifetimeSaved(model_.lifetimeSaved() + saved);
}

void RunController::didScan(const ScanResult& scan) {
  model_.setScanning(false);
  model_.setTotal(static_cast<int64_t>(scan.files.size()));
  model_.setIgnored(scan.ignored);
  model_.setResults(scan.errors);
  emit model_.resultsChanged();
  if (!scan.files.empty()) model_.showInPreview(scan.files.front().path);
  if (model_.total() == 0 && model_.results().empty()) model_.setAlertMessage(kNothingFound);
}

void RunController::photoStarted(const fs::path& input) {
  activeInputs_.push_back(input);
  updateCurrent();
}

void RunController::receive(OptimizationResult&& result) {
  std::erase(activeInputs_, result.input());
  updateCurrent();
  ++unpublishedCount_;
  unpublishedSaved_ += result.originalBytes() - result.outputBytes();
  model_.appendResult(std::move(result));
}

void RunController::updateCurrent() {
  if (!token_ || token_->isCancelled()) return;
  switch (activeInputs_.size()) {
    case 0:
      model_.setCurrentName(kPreparingNextPhotos);
      break;
    case 1:
      model_.setCurrentName(fileName(activeInputs_.front()));
      break;
    default:
      model_.setCurrentName(QStringLiteral("Processing %1 photos…").arg(activeInputs_.size()));
  }
}

void RunController::failRun(const QString& message) {
  model_.setAlertMessage(message);
  finish(false);
}

void RunController::finish(bool cancelled) {
  token_.reset();
  handOver_.reset();
  backlog_.clear();
  activeInputs_.clear();
  model_.setScanning(false);
  model_.setWasCancelled(cancelled);
  model_.setCurrentName(QString());
  // Last, so that observers of the end of a run see the finished state.
  model_.setRunning(false);
  model_.offerArrived();
}

}  // namespace orbisk::app
