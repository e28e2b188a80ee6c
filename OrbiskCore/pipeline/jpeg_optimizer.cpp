#include "OrbiskCore/pipeline/jpeg_optimizer.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/result_message.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/candidate_checks.h"
#include "OrbiskCore/pipeline/compression_tools.h"
#include "OrbiskCore/pipeline/enhanced_path.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/photo_gate.h"
#include "OrbiskCore/pipeline/photo_job.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/pipeline/smart_search.h"
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"
#include "OrbiskCore/platform/jpeg/transcode_floor.h"
#include "OrbiskCore/platform/machine_resources.h"

namespace orbisk {
namespace {

constexpr const char* kKeptOriginal = "Kept original at this quality setting";
constexpr const char* kNoLosslessSaving = "No lossless saving available";
constexpr const char* kLosslessOptimization = "Lossless optimization";
constexpr const char* kSmartCompression = "Smart compression";
constexpr const char* kConvertedToJPEG = "Converted to JPEG";
constexpr const char* kSavedACopy = "Saved a copy; original kept";

// The photo is read once (unless it is too large to take at all); everything below works on
// these bytes.
ImageSource readPhoto(const InputFile& input) {
  auto source = ImageSource::fromFile(input.path);
  if (!source) throw PhotoProcessingError::invalidJPEG();
  return std::move(*source);
}

// A JPEG needs jpegtran, and in Smart mode the encoder tool as well.
void requireTools(const JPEGOptimizer& optimizer, CompressionMode mode) {
  if (!optimizer.jpegtran()) throw PhotoProcessingError::losslessUnavailable();
  if (mode == CompressionMode::smart && !optimizer.encoder()) throw PhotoProcessingError::losslessUnavailable();
}

// Refuses what must not be touched; the job of what may.
PhotoJob gate(const JPEGOptimizer& optimizer, const InputFile& input, ImageSource source,
              const OptimizationOptions& options, int concurrentEncodes) {
  const PhotoGate::Identity identity = PhotoGate::identify(source);
  if (identity.kind == PhotoKind::jpeg) requireTools(optimizer, options.compression);
  PhotoGate::Admission admitted = PhotoGate::admitForOptimizing(source, identity.kind, options.compression);
  return PhotoJob{.input = input,
                  .source = std::move(source),
                  .kind = identity.kind,
                  .width = identity.width,
                  .height = identity.height,
                  .image = admitted.image,
                  .options = options,
                  .noiseNote = std::nullopt,
                  .decodedImage = std::move(admitted.decoded),
                  .concurrentEncodes = concurrentEncodes};
}

// Automatic noise reduction is decided from the photo itself, capped by the user's maximum. The
// picture decoded for it (or by the gate, for a HEIC) stays with the job for the enhanced path.
void assessNoise(PhotoJob& photo, const CancellationToken& token) {
  const EnhancementOptions asked = photo.options.enhancements;
  if (!photo.smart() || !asked.autoNoiseReduction() || !(asked.noiseReduction() > 0)) return;
  if (photo.decodedImage) {
    token.check();
  } else {
    JPEGDecodeTarget decoded;
    photo.decodedImage = photo.source.createImage(decoded, &token);
    if (!photo.decodedImage) throw PhotoProcessingError::invalidJPEG().withCause(decoded.failure);
  }
  const NoiseEstimate estimate = NoiseEstimator::assess(*photo.decodedImage, token);
  photo.options.enhancements = asked.resolved(estimate);
  photo.noiseNote = estimate.summary(asked.noiseReduction());
}

// The lossless transcode of the photo's image (the original without padding) when it is smaller
// than the whole original file and of the photo's size; nothing otherwise. Raises what the runner
// raises and encoding for output that cannot be read.
std::optional<std::vector<uint8_t>> losslessTranscode(const std::filesystem::path& jpegtran, const PhotoJob& photo,
                                                      const CancellationToken& token,
                                                      ToolPriority priority = ToolPriority::normal) {
  auto transcoded = runTranscoder(jpegtran, photo.image, token, priority).bytes;
  if (transcoded && transcoded->size() < photo.original().size() &&
      dimensionsMatch(*transcoded, photo.width, photo.height))
    return transcoded;
  return std::nullopt;
}

// The transcode as an encoding: its size was checked when it was made.
Encoding losslessOptimization(std::vector<uint8_t> transcoded) {
  return {.bytes = std::move(transcoded), .method = kLosslessOptimization, .checked = true};
}

// What stands when nothing smaller is found: the original (the gate read it as a complete photo of
// its size), or a HEIC's full-quality conversion of the picture the gate decoded.
Encoding baseline(const PhotoJob& photo) {
  if (photo.kind == PhotoKind::heic) {
    return {photo.decodedImage ? writeJPEG(photo.source, *photo.decodedImage, 1.0) : writeJPEG(photo.source, 1.0),
            kConvertedToJPEG};
  }
  return {.bytes = photo.original(), .method = photo.smart() ? kKeptOriginal : kNoLosslessSaving, .checked = true};
}

// Lossless mode: the baseline or, when smaller, the lossless transcode.
Encoding losslessEncoding(const std::filesystem::path& jpegtran, const PhotoJob& photo,
                          const CancellationToken& token) {
  Encoding best = baseline(photo);
  if (auto transcoded = losslessTranscode(jpegtran, photo, token)) best = losslessOptimization(std::move(*transcoded));
  return best;
}

// Stops the lossless transcode that runs beside the search once the search holds a candidate the
// transcode can never beat: one smaller than the fewest bytes the photo's coefficients take. The
// search's winner is never larger than any best it held, so it would win over the transcode
// anyway, and against the baseline the comparison comes out as it would have.
class TranscodeStop {
 public:
  explicit TranscodeStop(const CancellationToken& run) : token_(&run) {}

  // The transcode's own token, chained to the run's.
  const CancellationToken& token() const { return token_; }

  void floorIs(std::optional<uint64_t> floor) {
    const std::lock_guard lock(mutex_);
    floor_ = floor;
    stopIfBeaten();
  }
  void searchHolds(size_t bestSize) {
    const std::lock_guard lock(mutex_);
    best_ = bestSize;
    stopIfBeaten();
  }
  bool stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  void stopIfBeaten() {
    if (stopped_ || !floor_ || !best_ || *best_ >= *floor_) return;
    stopped_ = true;
    token_.cancel();
  }

  CancellationToken token_;
  mutable std::mutex mutex_;
  std::optional<uint64_t> floor_;
  std::optional<size_t> best_;
  bool stopped_ = false;
};

// Smart mode for a picture that stays as it is: the smallest of the baseline, a JPEG's lossless
// transcode and the quality search's winner.
Encoding smartEncoding(const JPEGOptimizer& optimizer, const PhotoJob& photo, const CancellationToken& token) {
  Encoding best = baseline(photo);
  // The search does not depend on the baseline's size, so the lossless transcode of a JPEG runs
  // beside it and is compared with its winner afterwards. Needed only then, it runs in the
  // background: the search's probes take the processors first and it takes what they leave. Its
  // errors come first, as they would have come before the search; a failed transcode stops the
  // search at once. It is stopped, as if it had found nothing smaller, once it cannot win.
  CancellationToken stageToken(&token);
  TranscodeStop transcodeStop(token);
  std::future<std::optional<std::vector<uint8_t>>> lossless;
  if (photo.kind == PhotoKind::jpeg) {
    lossless = std::async([&]() -> std::optional<std::vector<uint8_t>> {
      try {
        const OpenedJPEG* opened = photo.source.openedJPEG();
        transcodeStop.floorIs(opened != nullptr ? transcodeFloor(opened->walk, photo.image) : std::nullopt);
        if (transcodeStop.stopped()) return std::nullopt;
        return losslessTranscode(*optimizer.jpegtran(), photo, transcodeStop.token(), ToolPriority::background);
      } catch (const CancellationError&) {
        if (transcodeStop.stopped() && !token.isCancelled()) return std::nullopt;
        stageToken.cancel();
        throw;
      } catch (...) {
        stageToken.cancel();
        throw;
      }
    });
  }
  std::optional<QualitySearchResult> searched;
  std::exception_ptr searchError;
  try {
    searched = smartSearch(photo, optimizer.encoder(), stageToken,
                           [&](size_t bestSize) { transcodeStop.searchHolds(bestSize); });
  } catch (...) {
    searchError = std::current_exception();
  }
  if (lossless.valid()) {
    if (auto transcoded = lossless.get()) best = losslessOptimization(std::move(*transcoded));
  }
  if (searchError) std::rethrow_exception(searchError);
  // The search kept the first of its smallest accepted candidates; it wins only when strictly
  // smaller than the baseline, exactly as if it had been compared with it probe by probe.
  if (searched && searched->replaced && searched->bestBytes.size() < best.bytes.size()) {
    best = {std::move(searched->bestBytes), photo.kind == PhotoKind::jpeg ? kSmartCompression : kConvertedToJPEG};
  }
  return best;
}

// The chosen bytes must still be a readable photo of the original's size; bytes already found to
// be one are not read again.
void verify(const Encoding& best, const PhotoJob& photo, const CancellationToken& token) {
  token.check();
  if (best.checked) return;
  if (!dimensionsMatch(best.bytes, photo.width, photo.height)) throw PhotoProcessingError::encoding();
}

// The result line: how the bytes were made, then the photo's notes. An enhanced encoding's method
// already tells the noise assessment, in the noise reduction's place.
OptimizationResult composeResult(const PhotoJob& photo, Encoding best, const std::filesystem::path& saved,
                                 bool changed) {
  std::string message = std::move(best.method);
  appendNote(message, photo.exifNote());
  if (!best.enhanced) appendNote(message, photo.noiseNote);
  if (photo.kind == PhotoKind::jpeg && best.forceJPEGCopy) appendPart(message, kSavedACopy);
  const ResultStatus status = best.enhanced                    ? ResultStatus::enhanced
                              : photo.kind == PhotoKind::heic ? ResultStatus::converted
                              : changed                       ? ResultStatus::optimized
                                                              : ResultStatus::unchanged;
  return photo.result(saved, best.bytes.size(), status, std::move(message));
}

}  // namespace

JPEGOptimizer::JPEGOptimizer() : JPEGOptimizer(CompressionTools::installed()) {}

JPEGOptimizer::JPEGOptimizer(const std::optional<CompressionTools>& tools)
    : JPEGOptimizer(tools ? std::optional(tools->jpegtran) : std::nullopt,
                    tools ? std::optional(tools->encoder) : std::nullopt) {}

JPEGOptimizer::JPEGOptimizer(std::optional<std::filesystem::path> jpegtran, std::optional<std::filesystem::path> encoder)
    : jpegtran_(std::move(jpegtran)), encoder_(std::move(encoder)) {}

OptimizationResult JPEGOptimizer::optimize(const InputFile& input, const OptimizationOptions& options,
                                           const CancellationToken& token) const {
  return optimize(input, options, token, MachineResources::activeProcessorCount());
}

OptimizationResult JPEGOptimizer::optimize(const InputFile& input, const OptimizationOptions& options,
                                           const CancellationToken& token, int concurrentEncodes) const {
  token.check();
  PhotoJob photo = gate(*this, input, readPhoto(input), options, concurrentEncodes);
  assessNoise(photo, token);

  // A picture that changes cannot be re-encoded from the original file: it takes its own path,
  // which reuses the picture the noise assessment decoded.
  if (photo.smart() && photo.options.enhancements.isEnabled()) {
    return saveEncoding(photo, encodeEnhanced(photo, encoder_, token), token);
  }
  // A HEIC's baseline and search use the picture the gate decoded; a JPEG's search decodes its own,
  // with the decoder's warnings.
  if (photo.kind == PhotoKind::jpeg) photo.decodedImage.reset();

  Encoding best = photo.smart() ? smartEncoding(*this, photo, token) : losslessEncoding(*jpegtran_, photo, token);
  photo.decodedImage.reset();
  return saveEncoding(photo, std::move(best), token);
}

OptimizationResult JPEGOptimizer::saveEncoding(const PhotoJob& photo, Encoding encoding, const CancellationToken& token) {
  verify(encoding, photo, token);
  const bool changed = encoding.bytes.size() < photo.original().size();
  const bool forceJPEGCopy = photo.kind == PhotoKind::heic || encoding.forceJPEGCopy;
  const auto saved = SafeOutput::save(photo.saveRequest(encoding.bytes, changed, forceJPEGCopy), token);
  return composeResult(photo, std::move(encoding), saved, changed);
}

}  // namespace orbisk
