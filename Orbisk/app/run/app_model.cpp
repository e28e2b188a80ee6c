/*
 * Keeps the state the window shows and passes the user's choices on to a run. Settings are read
 * from the store once at construction; after that each setter updates its field, signals a real
 * change and, for a setting, writes it back. Chosen locations go through ask() to start(), which
 * hands them to the runs or, while a run or the export folder question is going on, sets them
 * aside. Those set aside become an offer, which comes back through start() when accepted. Panels
 * run their own event loop, so state tested before one is tested again after it where it matters.
 */
#include "Orbisk/app/run/app_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// Name patterns of the photo types, in both cases: Linux file names are case-sensitive.
QStringList patternsFor(std::initializer_list<const char*> extensions) {
  // All lower-case patterns come first, then the upper-case ones: jpg and heic give *.jpg, *.heic,
  // *.JPG, *.HEIC.
  QStringList patterns;
  for (const char* extension : extensions) patterns << QStringLiteral("*.%1").arg(QLatin1String(extension));
  for (const char* extension : extensions)
    patterns << QStringLiteral("*.%1").arg(QLatin1String(extension).toString().toUpper());
  return patterns;
}

// A stored lifetime total: a finite number truncated toward zero; anything outside the signed
// 64-bit range (or not a number) reads as 0, since no real total can be there.
int64_t lifetimeFromStore(std::optional<double> stored) {
  if (!stored || !std::isfinite(*stored)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The bounds differ because 2^63 is one past the largest int64_t, while -2^63 is itself a valid
  // value. The test has to precede the cast, which is undefined outside the range. Within it,
  // 1536.9 reads as 1536.
  if (*stored >= kLimit || *stored < -kLimit) return 0;
  return static_cast<int64_t>(std::trunc(*stored));
}

}  // namespace

// `store` is kept by reference and must outlive the model. A null `panels` or `revealer` selects
// the default one. `runs_` receives the model before the settings are loaded in the body, so its
// constructor must not rely on them.
AppModel::AppModel(PreferencesStore& store, std::unique_ptr<OpenPanels> panels, std::unique_ptr<FileRevealer> revealer,
                   QObject* parent)
    : QObject(parent),
      store_(store),
      panels_(panels ? std::move(panels) : makeFileDialogPanels()),
      revealer_(revealer ? std::move(revealer) : makeFileManagerRevealer()),
      runs_(*this) {
  // The fields are set directly, not through the setters, so loading neither signals a change nor
  // writes the values back.
  autoNoiseReduction_ = store_.boolValue(kAutoNoiseReductionKey).value_or(Settings::kDefaultAutoNoiseReduction);
  noiseReduction_ = store_.numericValue(kNoiseReductionKey).value_or(Settings::kDefaultNoiseReduction);
  sharpening_ = store_.numericValue(kSharpeningKey).value_or(Settings::kDefaultSharpening);
  lifetimeSaved_ = lifetimeFromStore(store_.numericValue(kLifetimeSavedKey));
  compression_ = Settings::compressionMode(store_);
  output_ = Settings::outputMode(store_);
  exportFolder_ = store_.fileLocationValue(kExportFolderKey);
  previewShowsEnhancements_ =
      store_.boolValue(kPreviewShowsEnhancementsKey).value_or(Settings::kDefaultPreviewShowsEnhancements);
  // A reveal that came to nothing says so in the window's alert.
  revealer_->setFailureHandler([this](const QString& message) { setAlertMessage(message); });
}

AppModel::~AppModel() = default;

// The setters call this after assign(), so the field already has the new value when a write fails.
void AppModel::persist(const char* key, JSONValue value) {
  try {
    store_.set(key, std::move(value));
  } catch (const std::exception&) {
    // A settings folder that cannot be written (read-only home, full disk) keeps the setting for
    // this session; the application works on.
  }
}

template <typename Field, typename Value>
void AppModel::assign(Field& field, Value&& value, void (AppModel::*changed)()) {
  // Compared before the assignment and signalled after it, so a slot that reads the field sees the
  // new value. An equal value causes no signal, which ends loops between a control and the model.
  const bool differs = field != value;
  field = std::forward<Value>(value);
  if (differs) emit (this->*changed)();
}

// Settings

void AppModel::setAutoNoiseReduction(bool value) {
  assign(autoNoiseReduction_, value, &AppModel::autoNoiseReductionChanged);
  // Written even when the value did not change, so a choice that equals the default is stored as
  // well.
  persist(kAutoNoiseReductionKey, JSONValue(value));
}

void AppModel::setNoiseReduction(double value) {
  assign(noiseReduction_, value, &AppModel::noiseReductionChanged);
  persist(kNoiseReductionKey, JSONValue(value));
}

void AppModel::setSharpening(double value) {
  assign(sharpening_, value, &AppModel::sharpeningChanged);
  persist(kSharpeningKey, JSONValue(value));
}

void AppModel::setCompression(CompressionMode value) {
  assign(compression_, value, &AppModel::compressionChanged);
  // Stored as the mode's text, not as the enum's number; the constructor reads it back through
  // Settings::compressionMode().
  persist(kCompressionKey, JSONValue(std::string(rawValue(value))));
}

void AppModel::setOutput(OutputMode value) {
  assign(output_, value, &AppModel::outputChanged);
  persist(kOutputKey, JSONValue(std::string(rawValue(value))));
}

void AppModel::setExportFolder(std::optional<fs::path> value) {
  assign(exportFolder_, std::move(value), &AppModel::exportFolderChanged);
  try {
    // Reads the field, since `value` was moved from above. Without a folder the key is removed, so
    // the next session starts without one too.
    if (exportFolder_) {
      store_.setFileLocation(kExportFolderKey, *exportFolder_);
    } else {
      store_.remove(kExportFolderKey);
    }
  } catch (const std::exception&) {
    // As persist(): kept for this session.
  }
}

void AppModel::setPreviewShowsEnhancements(bool value) {
  assign(previewShowsEnhancements_, value, &AppModel::previewShowsEnhancementsChanged);
  persist(kPreviewShowsEnhancementsKey, JSONValue(value));
}

void AppModel::setLifetimeSaved(int64_t value) {
  assign(lifetimeSaved_, value, &AppModel::lifetimeSavedChanged);
  // The store's number is a double, exact for whole values up to 2^53; a larger total may be
  // rounded. lifetimeFromStore() turns it back.
  persist(kLifetimeSavedKey, JSONValue(static_cast<double>(value)));
}

// Plain fields

void AppModel::setPreviewNoiseEstimate(std::optional<NoiseEstimate> estimate) {
  // This setter and the ones after it in this group only signal; their values last for the session
  // and never reach the store.
  assign(previewNoiseEstimate_, std::move(estimate), &AppModel::previewNoiseEstimateChanged);
}

void AppModel::setAlertMessage(std::optional<QString> message) {
  assign(alertMessage_, std::move(message), &AppModel::alertMessageChanged);
}

void AppModel::setRunning(bool value) {
  assign(isRunning_, value, &AppModel::isRunningChanged);
}

void AppModel::setScanning(bool value) {
  assign(isScanning_, value, &AppModel::isScanningChanged);
}

void AppModel::setCompleted(int64_t value) {
  assign(completed_, value, &AppModel::completedChanged);
}

void AppModel::setTotal(int64_t value) {
  assign(total_, value, &AppModel::totalChanged);
}

void AppModel::setIgnored(int64_t value) {
  assign(ignored_, value, &AppModel::ignoredChanged);
}

void AppModel::setCurrentName(const QString& value) {
  assign(currentName_, value, &AppModel::currentNameChanged);
}

void AppModel::setWasCancelled(bool value) {
  assign(wasCancelled_, value, &AppModel::wasCancelledChanged);
}

void AppModel::setPreviewPhoto(std::optional<fs::path> value) {
  assign(previewPhoto_, std::move(value), &AppModel::previewPhotoChanged);
}

// Derived values

EnhancementOptions AppModel::enhancements() const {
  return EnhancementOptions(noiseReduction_, sharpening_, autoNoiseReduction_);
}

// `saved` goes down when an output is larger than its original: 1000 bytes that became 1200 add
// -200. `optimized` counts enhanced photos too, and `outputs` counts results that have a file,
// whatever their status.
void AppModel::Totals::add(const OptimizationResult& result) {
  saved += result.originalBytes() - result.outputBytes();
  originalBytes += result.originalBytes();
  if (result.status() == ResultStatus::optimized || result.status() == ResultStatus::enhanced) ++optimized;
  if (result.status() == ResultStatus::failed) ++errors;
  if (result.output()) ++outputs;
}

// Recounts the totals from zero so they match the new list. It signals nothing; the caller emits
// resultsChanged(), as reset() does.
void AppModel::setResults(std::vector<OptimizationResult> results) {
  results_ = std::move(results);
  totals_ = {};
  for (const auto& result : results_) totals_.add(result);
}

void AppModel::appendResult(OptimizationResult&& result) {
  // Counted first, because the next line moves the result away.
  totals_.add(result);
  results_.push_back(std::move(result));
}

double AppModel::progress() const {
  // Before a total is known there is nothing to divide by, so progress is 0. With 3 of 12
  // completed it is 0.25.
  if (total_ <= 0) return 0;
  return static_cast<double>(completed_) / static_cast<double>(total_);
}

// Panels

OpenPanelRequest AppModel::photosRequest() {
  // The last member, the start folder, stays empty in all these requests; ask() fills it in just
  // before the panel opens.
  return {OpenPanelRequest::Kind::photos, QStringLiteral("Choose photos"), QStringLiteral("Optimize"),
          patternsFor({"jpg", "jpeg", "jpe", "heic", "heif"}), {}};
}

OpenPanelRequest AppModel::folderRequest() {
  return {OpenPanelRequest::Kind::folder, QStringLiteral("Choose a folder"), QStringLiteral("Optimize"), {}, {}};
}

OpenPanelRequest AppModel::exportFolderRequest() {
  return {OpenPanelRequest::Kind::exportFolder, QStringLiteral("Choose export folder"),
          QStringLiteral("Use this folder"), {}, {}};
}

OpenPanelRequest AppModel::previewPhotoRequest(CompressionMode compression) {
  // In lossless mode only JPEG names are offered; otherwise the HEIC ones are added.
  return {OpenPanelRequest::Kind::photo, QStringLiteral("Choose a photo to preview"), QStringLiteral("Preview"),
          compression == CompressionMode::lossless ? patternsFor({"jpg", "jpeg", "jpe"})
                                                   : patternsFor({"jpg", "jpeg", "jpe", "heic", "heif"}),
          {}};
}

OpenPanelRequest AppModel::restorePhotosRequest() {
  return {OpenPanelRequest::Kind::photos, QStringLiteral("Restore Originals"), QStringLiteral("Restore"),
          patternsFor({"jpg", "jpeg", "jpe", "heic", "heif"}), {}};
}

OpenPanelRequest AppModel::restoreFolderRequest() {
  return {OpenPanelRequest::Kind::folder, QStringLiteral("Restore Originals in a Folder"), QStringLiteral("Restore"),
          {}, {}};
}

fs::path AppModel::panelStartFolder() const {
  // With an error code, is_directory() answers false for a folder that is missing or cannot be
  // reached, where the other overload may throw.
  std::error_code error;
  // The remembered folder may have been deleted or unmounted since, so it is tested on each use.
  // The pictures folder comes next, and the home folder is the last resort, taken untested.
  if (const auto last = store_.fileLocationValue(kLastPanelFolderKey); last && fs::is_directory(*last, error))
    return *last;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty()) {
    const fs::path folder(QFile::encodeName(pictures).toStdString());
    if (fs::is_directory(folder, error)) return folder;
  }
  return fs::path(QFile::encodeName(QDir::homePath()).toStdString());
}

std::optional<std::vector<fs::path>> AppModel::ask(OpenPanelRequest request) {
  request.startFolder = panelStartFolder();
  auto chosen = panels_->run(request);
  // An absent answer and an empty list are both passed on as they are, because
  // chooseExportFolder() tells them apart: absent keeps the present folder, empty clears it.
  if (!chosen || chosen->empty()) return chosen;
  // The next panel opens where this choice was made: beside the chosen folder, or in the photos'.
  const fs::path where = chosen->front().lexically_normal().parent_path();
  // Choosing /photos/trip/a.jpg remembers /photos/trip; choosing the folder /photos/trip remembers
  // /photos. A bare relative name has no parent, and the old place is kept.
  if (!where.empty()) {
    try {
      store_.setFileLocation(kLastPanelFolderKey, where);
    } catch (const std::exception&) {
      // As persist(): a settings folder that cannot be written only forgets the place.
    }
  }
  return chosen;
}

std::optional<std::vector<fs::path>> AppModel::chooseRestore(const OpenPanelRequest& request) {
  if (isRunning_) return std::nullopt;
  auto chosen = ask(request);
  // Tested a second time because a run may have started while the panel was open.
  if (!chosen || chosen->empty() || isRunning_) return std::nullopt;
  return chosen;
}

std::optional<std::vector<fs::path>> AppModel::chooseRestorePhotos() { return chooseRestore(restorePhotosRequest()); }

std::optional<std::vector<fs::path>> AppModel::chooseRestoreFolder() { return chooseRestore(restoreFolderRequest()); }

void AppModel::chooseFiles() {
  if (isRunning_) return;
  const auto chosen = ask(photosRequest());
  // No second test is needed here: start() ignores an empty list and sets the locations aside if a
  // run has begun meanwhile.
  if (chosen) start(*chosen);
}

void AppModel::chooseFolder() {
  if (isRunning_) return;
  const auto chosen = ask(folderRequest());
  if (chosen) start(*chosen);
}

void AppModel::chooseExportFolder() {
  const auto chosen = ask(exportFolderRequest());
  if (!chosen) return;
  setExportFolder(chosen->empty() ? std::nullopt : std::optional<fs::path>(chosen->front()));
}

std::optional<fs::path> AppModel::choosePreviewPhoto() {
  if (isRunning_) return std::nullopt;
  const auto chosen = ask(previewPhotoRequest(compression_));
  if (!chosen || chosen->empty()) return std::nullopt;
  const fs::path photo = chosen->front();
  showInPreview(photo);
  return photo;
}

void AppModel::showInPreview(const fs::path& photo) {
  // The estimate belongs to the photo shown before. It is cleared first, so slots of
  // previewPhotoChanged() do not find the new photo beside the old estimate. Showing the same
  // photo again keeps it.
  if (previewPhoto_ != photo) setPreviewNoiseEstimate(std::nullopt);
  setPreviewPhoto(photo);
}

void AppModel::revealResults() {
  std::vector<fs::path> outputs;
  for (const auto& result : results_) {
    // Results without a file are skipped and do not count towards the limit, so the first
    // kRevealLimit files are shown. With none at all, the revealer is not called.
    if (!result.output()) continue;
    outputs.push_back(*result.output());
    if (outputs.size() == kRevealLimit) break;
  }
  if (!outputs.empty()) revealer_->reveal(outputs);
}

void AppModel::revealFile(const fs::path& file) { revealer_->reveal({file}); }

void AppModel::reset() {
  // Has no effect during a run, whose results and counters are still in use. Otherwise both are
  // cleared, while the settings, the lifetime total and any locations set aside stay.
  if (isRunning_) return;
  if (!results_.empty()) {
    setResults({});
    emit resultsChanged();
  }
  setCompleted(0);
  setTotal(0);
  setIgnored(0);
  setWasCancelled(false);
}

// Runs

void AppModel::start(const std::vector<fs::path>& locations) {
  if (locations.empty()) return;
  // A start that waits for its export folder counts as a run: the panel runs its own event loop,
  // and files opened from the system meanwhile must not open a second panel over it.
  if (isRunning_ || askingForExportFolder_) {
    keepArrived(locations);
    return;
  }
  // The folder is asked for only when the output mode needs one and none is set, so later starts
  // go straight on.
  if (output_ == OutputMode::folder && !exportFolder_) {
    askingForExportFolder_ = true;
    // Covers the path where the folder was chosen and an exception from the panel; either way the
    // flag is down again when this block is left.
    const auto asked = qScopeGuard([this] { askingForExportFolder_ = false; });
    chooseExportFolder();
    if (!exportFolder_ || isRunning_) {
      // Nothing runs, so what arrived while the panel was up is offered at once.
      askingForExportFolder_ = false;
      // The flag had to be cleared first: a slot may accept the offer right away, and start()
      // would set the same locations aside again. If a run has begun meanwhile, they stay in
      // arrived_.
      if (!isRunning_) offerArrived();
      return;
    }
  }
  // Taken from the settings as they stand now, so a folder chosen in the panel just above is
  // included.
  runs_.start(locations, OptimizationOptions{compression_, output_, exportFolder_, enhancements()});
}

void AppModel::keepArrived(const std::vector<fs::path>& locations) {
  bool added = false;
  for (const fs::path& location : locations) {
    // Paths are compared as written, without looking at the disk, so two spellings of one file
    // count as two. The order of arrival is kept.
    if (std::find(arrived_.begin(), arrived_.end(), location) != arrived_.end()) continue;
    arrived_.push_back(location);
    added = true;
  }
  // One signal for the whole batch, and none if everything in it was known already.
  if (added) emit arrivedDuringRunChanged();
}

void AppModel::offerArrived() {
  if (arrived_.empty()) return;
  // Merges into an offer that is still open: with {A, B} arrived and {B, C} on offer, the offer
  // becomes {B, C, A}.
  for (fs::path& location : arrived_) {
    if (std::find(arrivedOffer_.begin(), arrivedOffer_.end(), location) == arrivedOffer_.end())
      arrivedOffer_.push_back(std::move(location));
  }
  // Drops the moved-from paths and the duplicates together. Both lists are final before either
  // signal goes out, so slots see a consistent pair.
  arrived_.clear();
  emit arrivedDuringRunChanged();
  emit arrivedOfferChanged();
}

void AppModel::deferArrivedOffer() {
  if (arrivedOffer_.empty()) return;
  arrived_ = std::exchange(arrivedOffer_, {});
  emit arrivedDuringRunChanged();
  emit arrivedOfferChanged();
}

void AppModel::acceptArrivedOffer() {
  if (arrivedOffer_.empty()) return;
  // Taken out before the signal and the start, so the offer is already closed when slots run. If a
  // run is going on by then, start() puts the locations back among those set aside.
  const std::vector<fs::path> offered = std::exchange(arrivedOffer_, {});
  emit arrivedOfferChanged();
  start(offered);
}

void AppModel::declineArrivedOffer() {
  if (arrivedOffer_.empty()) return;
  // Only the offered locations are dropped; any in arrived_ remain for a later offer.
  arrivedOffer_.clear();
  emit arrivedOfferChanged();
}

void AppModel::cancel() { runs_.cancel(); }

}  // namespace orbisk::app
