#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Orbisk/app/run/run_controller.h"
#include "Orbisk/app/run/run_services.h"
#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/model/output_mode.h"
#include "OrbiskCore/settings/preferences_store.h"
#include "OrbiskCore/settings/settings_registry.h"

namespace orbisk::app {

// The application's one state object: the settings of the next run (kept in the preferences
// store), the state and results of the current or last run, and the operations the views ask for
// (start and stop a run, the open panels, revealing results). Runs themselves are driven by its
// RunController, which writes their state here.
//
// Confined to the GUI thread: every field is read and written there and every notify signal is
// emitted there. Each observable field has one notify signal, emitted whenever its value changes
// (the persisted settings also when a setter is given the value they already hold, because the
// key is written again). Derived values (saved, progress…) are computed on every read; views
// recompute them on the notify signals of the fields they derive from.
//
// A run scans and processes off the GUI thread, which never waits for it; its results reach the
// model in slices, notified once per slice (RunController). Destroying the model during a run
// cancels the run and waits for its worker to end (the model lives for the whole process, so this
// only happens in tests).
class AppModel : public QObject {
  Q_OBJECT

 public:
  // Persisted keys (the settings registry's).
  static constexpr const char* kAutoNoiseReductionKey = Settings::kAutoNoiseReduction;
  static constexpr const char* kNoiseReductionKey = Settings::kNoiseReduction;
  static constexpr const char* kSharpeningKey = Settings::kSharpening;
  static constexpr const char* kLifetimeSavedKey = Settings::kLifetimeSaved;
  static constexpr const char* kCompressionKey = Settings::kCompression;
  static constexpr const char* kOutputKey = Settings::kOutput;
  static constexpr const char* kExportFolderKey = Settings::kExportFolder;
  static constexpr const char* kPreviewShowsEnhancementsKey = Settings::kPreviewShowsEnhancements;
  static constexpr const char* kLastPanelFolderKey = Settings::kLastPanelFolder;
  // At most this many saved results are shown in the file manager at once.
  static constexpr size_t kRevealLimit = 20;

  // Reads the persisted settings from `store` (which must outlive the model) and writes nothing.
  // `panels` and `revealer` default to the desktop's own (QFileDialog, the file manager over D-Bus).
  explicit AppModel(PreferencesStore& store, std::unique_ptr<OpenPanels> panels = nullptr,
                    std::unique_ptr<FileRevealer> revealer = nullptr, QObject* parent = nullptr);
  ~AppModel() override;

  // Run state.
  const std::vector<OptimizationResult>& results() const { return results_; }
  bool isRunning() const { return isRunning_; }
  bool isScanning() const { return isScanning_; }
  int64_t completed() const { return completed_; }
  int64_t total() const { return total_; }
  int64_t ignored() const { return ignored_; }
  const QString& currentName() const { return currentName_; }
  bool wasCancelled() const { return wasCancelled_; }

  // The photo chosen for previewing and its noise estimate (filled by the preview screen).
  const std::optional<std::filesystem::path>& previewPhoto() const { return previewPhoto_; }
  const std::optional<NoiseEstimate>& previewNoiseEstimate() const { return previewNoiseEstimate_; }
  void setPreviewNoiseEstimate(std::optional<NoiseEstimate> estimate);

  // The alert the main window shows; the window clears it when the user dismisses it.
  const std::optional<QString>& alertMessage() const { return alertMessage_; }
  void setAlertMessage(std::optional<QString> message);

  // Persisted settings; every setter writes its key at once.
  bool autoNoiseReduction() const { return autoNoiseReduction_; }
  void setAutoNoiseReduction(bool value);
  // Strengths as stored (not clamped; enhancements() clamps).
  double noiseReduction() const { return noiseReduction_; }
  void setNoiseReduction(double value);
  double sharpening() const { return sharpening_; }
  void setSharpening(double value);
  CompressionMode compression() const { return compression_; }
  void setCompression(CompressionMode value);
  OutputMode output() const { return output_; }
  void setOutput(OutputMode value);
  // Assigning nothing removes the key.
  const std::optional<std::filesystem::path>& exportFolder() const { return exportFolder_; }
  void setExportFolder(std::optional<std::filesystem::path> value);
  // Bytes saved by every run ever (negative when conversions added more than was saved).
  int64_t lifetimeSaved() const { return lifetimeSaved_; }
  // Whether the preview screen shows its enhancement controls expanded (the window's own state).
  bool previewShowsEnhancements() const { return previewShowsEnhancements_; }
  void setPreviewShowsEnhancements(bool value);

  // Derived values. The sums over the results are kept as results arrive, so reading them costs
  // nothing however long the list grows.
  EnhancementOptions enhancements() const;
  int64_t saved() const { return totals_.saved; }
  int64_t originalBytes() const { return totals_.originalBytes; }
  int64_t optimizedCount() const { return totals_.optimized; }
  int64_t errorCount() const { return totals_.errors; }
  // Results that have an output location (what "Show in Folder" can show).
  int64_t outputCount() const { return totals_.outputs; }
  double progress() const;

  // Runs. All on the GUI thread.
  // Starts one run over `locations` (photos and folders, in this order). Ignored for an empty list;
  // with output "folder" and no export folder, asks for one first. Locations given while a run is
  // in progress (or while that panel asks) are kept, not started: when the run ends, or the panel
  // is cancelled, they become the arrived offer.
  void start(const std::vector<std::filesystem::path>& locations);
  // Locations that arrived during the run in progress, in arrival order, each once.
  const std::vector<std::filesystem::path>& arrivedDuringRun() const { return arrived_; }
  // Locations that arrived during the last run, offered to the user now that it has ended; empty
  // when nothing is offered. A run that starts before the answer takes the offer back into what
  // arrived during it.
  const std::vector<std::filesystem::path>& arrivedOffer() const { return arrivedOffer_; }
  // The user's answer to the offer: start a run with its locations (kept again if a run is in
  // progress by then), or let them go.
  void acceptArrivedOffer();
  void declineArrivedOffer();
  // Cancels the run in progress; it ends (finish) once its workers have noticed.
  void cancel();
  // "Compress Photos…": asks for photos and starts a run with them.
  void chooseFiles();
  // "Compress a Folder…": asks for one folder and starts a run with it.
  void chooseFolder();
  void chooseExportFolder();
  std::optional<std::filesystem::path> choosePreviewPhoto();
  // The photos ("Restore Originals…") or the folder ("Restore Originals in a Folder…") whose
  // originals to restore, in the panel's order; nothing while a run is in progress or when the
  // user cancels.
  std::optional<std::vector<std::filesystem::path>> chooseRestorePhotos();
  std::optional<std::vector<std::filesystem::path>> chooseRestoreFolder();
  // Where the next open panel starts: the folder of the user's last choice while it exists, else
  // the user's Pictures folder (XDG user dirs) when it exists, else the home folder; never the
  // working folder, which is wherever the application happened to be started from.
  std::filesystem::path panelStartFolder() const;
  void revealResults();
  // Shows one file selected in the file manager (a click on a result row).
  void revealFile(const std::filesystem::path& file);
  void reset();

  // Replaces the processing stage of the runs started from now on (tests and benchmarks).
  void setRunProcessor(RunProcessor processor) { runs_.setProcessor(std::move(processor)); }
  // Changes the GUI thread's time for a run's steps per pass (tests: 0 applies one step per pass).
  void setApplyBudget(std::chrono::milliseconds budget) { runs_.setApplyBudget(budget); }

  // The panel requests as the desktop shows them (exposed for the panels' own tests).
  static OpenPanelRequest photosRequest();
  static OpenPanelRequest folderRequest();
  static OpenPanelRequest exportFolderRequest();
  static OpenPanelRequest previewPhotoRequest(CompressionMode compression);
  static OpenPanelRequest restorePhotosRequest();
  static OpenPanelRequest restoreFolderRequest();

 signals:
  // The results changed: grew at the end, or were replaced. Emitted once for every slice of results
  // applied together.
  void resultsChanged();
  void isRunningChanged();
  void isScanningChanged();
  void completedChanged();
  void totalChanged();
  void ignoredChanged();
  void currentNameChanged();
  void wasCancelledChanged();
  void previewPhotoChanged();
  void previewNoiseEstimateChanged();
  void alertMessageChanged();
  void autoNoiseReductionChanged();
  void noiseReductionChanged();
  void sharpeningChanged();
  void compressionChanged();
  void outputChanged();
  void exportFolderChanged();
  void lifetimeSavedChanged();
  void previewShowsEnhancementsChanged();
  void arrivedDuringRunChanged();
  void arrivedOfferChanged();

 private:
  // The run controller writes the run state through the private setters below.
  friend class RunController;

  // Keeps `locations` for the offer at the end of the run.
  void keepArrived(const std::vector<std::filesystem::path>& locations);
  // Moves what arrived into the offer.
  void offerArrived();
  // An offer still unanswered when another run starts waits for that run's end, beside what
  // arrives during it.
  void deferArrivedOffer();
  // Makes `photo` the preview's photo; the estimate of another photo is dropped.
  void showInPreview(const std::filesystem::path& photo);
  // Adds one result at the end, without notifying (the controller notifies a slice at once).
  void appendResult(OptimizationResult&& result);

  // Assigns `value` to `field` and emits `changed` when the two differed.
  template <typename Field, typename Value>
  void assign(Field& field, Value&& value, void (AppModel::*changed)());

  // Field updates that notify only on change.
  void setRunning(bool value);
  void setScanning(bool value);
  void setCompleted(int64_t value);
  void setTotal(int64_t value);
  void setIgnored(int64_t value);
  void setCurrentName(const QString& value);
  void setWasCancelled(bool value);
  void setPreviewPhoto(std::optional<std::filesystem::path> value);
  void setLifetimeSaved(int64_t value);

  // Shows `request` in the folder panels start in, and remembers where the user chose.
  std::optional<std::vector<std::filesystem::path>> ask(OpenPanelRequest request);
  std::optional<std::vector<std::filesystem::path>> chooseRestore(const OpenPanelRequest& request);

  // Writes one key; a store that cannot be written keeps the value in memory only.
  void persist(const char* key, JSONValue value);

  PreferencesStore& store_;
  std::unique_ptr<OpenPanels> panels_;
  std::unique_ptr<FileRevealer> revealer_;

  std::vector<OptimizationResult> results_;
  // Sums over results_.
  struct Totals {
    int64_t saved = 0;
    int64_t originalBytes = 0;
    int64_t optimized = 0;
    int64_t errors = 0;
    int64_t outputs = 0;
    void add(const OptimizationResult& result);
  };
  Totals totals_;
  void setResults(std::vector<OptimizationResult> results);
  bool isRunning_ = false;
  bool isScanning_ = false;
  int64_t completed_ = 0;
  int64_t total_ = 0;
  int64_t ignored_ = 0;
  QString currentName_;
  bool wasCancelled_ = false;
  std::optional<std::filesystem::path> previewPhoto_;
  std::optional<NoiseEstimate> previewNoiseEstimate_;
  bool autoNoiseReduction_ = true;
  double noiseReduction_ = 0;
  double sharpening_ = 0;
  std::optional<QString> alertMessage_;
  int64_t lifetimeSaved_ = 0;
  CompressionMode compression_ = CompressionMode::smart;
  OutputMode output_ = OutputMode::copies;
  std::optional<std::filesystem::path> exportFolder_;
  bool previewShowsEnhancements_ = false;

  // A start waits for the export-folder panel.
  bool askingForExportFolder_ = false;
  std::vector<std::filesystem::path> arrived_;
  std::vector<std::filesystem::path> arrivedOffer_;

  // Last, so that it is destroyed first: its worker is stopped before the state it reports to.
  RunController runs_;
};

}  // namespace orbisk::app
