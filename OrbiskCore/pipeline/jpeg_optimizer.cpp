#include "OrbiskCore/pipeline/jpeg_optimizer.h"

#include <exception>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/candidate_checks.h"
#include "OrbiskCore/pipeline/compression_tools.h"
#include "OrbiskCore/pipeline/enhanced_path.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/pipeline/smart_search.h"
#include "OrbiskCore/platform/file_reader.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"
#include "OrbiskCore/platform/machine_resources.h"
#include "OrbiskCore/platform/photo_limits.h"
#include "OrbiskCore/platform/work_folder.h"

namespace orbisk {
namespace {

constexpr const char* kKeptOriginal = "Kept original at this quality setting";
constexpr const char* kNoLosslessSaving = "No lossless saving available";
constexpr const char* kLosslessOptimization = "Lossless optimization";
constexpr const char* kSmartCompression = "Smart compression";
constexpr const char* kConvertedToJPEG = "Converted to JPEG";

// A HEIC decoded as more than 8 bits per component or with real alpha must not be converted.
bool isPlainEightBit(const RasterImage& image) {
  const AlphaInfo alpha = image.alphaInfo();
  return image.bitsPerComponent() == 8 &&
         (alpha == AlphaInfo::none || alpha == AlphaInfo::noneSkipLast || alpha == AlphaInfo::noneSkipFirst);
}

// The lossless transcode of `image` (the original without padding) when it is smaller than the
// whole original file and of the photo's size; nothing otherwise. Raises what the runner raises and
// encoding for output that cannot be read.
std::optional<std::vector<uint8_t>> losslessTranscode(const std::filesystem::path& jpegtran,
                                                      std::span<const uint8_t> image, size_t originalSize,
                                                      int64_t width, int64_t height, const CancellationToken& token) {
  auto transcoded = runTranscoder(jpegtran, image, token);
  if (transcoded && transcoded->size() < originalSize &&
      dimensionsMatch(*transcoded, width, height))
    return transcoded;
  return std::nullopt;
}

}  // namespace

JPEGOptimizer::JPEGOptimizer() : JPEGOptimizer([] {
  const auto tools = CompressionTools::installed();
  return tools ? std::optional<std::filesystem::path>(tools->jpegtran) : std::nullopt;
}()) {}

JPEGOptimizer::JPEGOptimizer(std::optional<std::filesystem::path> jpegtran) : jpegtran_(std::move(jpegtran)) {
  if (jpegtran_) {
    auto candidate = jpegtran_->parent_path() / "orbisk-encode";
    if (isExecutableFile(candidate)) encoder_ = std::move(candidate);
  }
}

OptimizationResult JPEGOptimizer::optimize(const InputFile& input, const OptimizationOptions& options,
                                           const CancellationToken& token) const {
  return optimize(input, options, token, MachineResources::activeProcessorCount());
}

OptimizationResult JPEGOptimizer::optimize(const InputFile& input, const OptimizationOptions& options,
                                           const CancellationToken& token, int concurrentEncodes) const {
  token.check();

  // The photo is read once; everything below works on these bytes.
  const auto original = std::make_shared<const std::vector<uint8_t>>(FileReader::readWholeFile(input.path));
  const auto source = ImageSource::fromBytes(original);
  if (!source || source->status() != ImageSourceStatus::complete) throw PhotoProcessingError::invalidJPEG();
  const auto properties = source->properties();
  if (!properties || properties->pixelWidth < 1 || properties->pixelHeight < 1) {
    throw PhotoProcessingError::invalidJPEG();
  }
  const int64_t width = properties->pixelWidth;
  const int64_t height = properties->pixelHeight;
  const bool smart = options.compression == CompressionMode::smart;

  bool isJPEG = false;
  // What the tools are given: the original without any padding after its image.
  std::span<const uint8_t> image(*original);
  switch (source->type()) {
    case ImageType::jpeg: {
      if (!jpegtran_) throw PhotoProcessingError::losslessUnavailable();
      if (smart && !encoder_) throw PhotoProcessingError::losslessUnavailable();
      const std::optional<JPEGExtent> extent = jpegExtent(*original);
      if (!extent) throw PhotoProcessingError::invalidJPEG();
      // Extra images (MPF pictures, gain maps, depth maps or clips appended after the primary
      // image's end-of-image marker) would be lost by any re-encode.
      if (source->count() != 1 || JPEGMetadata::hasAuxiliaryImages(*original) || extent->appendedData) {
        throw PhotoProcessingError::unsupported(kMultiImageMessage);
      }
      PhotoLimits::check(*source, options.compression);
      image = image.first(extent->imageEnd);
      isJPEG = true;
      break;
    }
    case ImageType::heic:
    case ImageType::heif: {
      if (source->count() != 1) throw PhotoProcessingError::unsupported(kMultiImageMessage);
      if (!smart) throw PhotoProcessingError::unsupported(kHEICNeedsSmartMessage);
      PhotoLimits::check(*source, options.compression);
      {
        const auto decoded = source->createImage();
        if (!decoded || !isPlainEightBit(*decoded)) {
          throw PhotoProcessingError::unsupported(kHEICDeepOrTransparentMessage);
        }
      }
      if (source->hasHDRGainMap()) throw PhotoProcessingError::unsupported(kHEICGainMapMessage);
      isJPEG = false;
      break;
    }
    case ImageType::unknown:
      throw PhotoProcessingError::invalidJPEG();
  }

  // Automatic noise reduction is decided from the photo itself, capped by the user's maximum.
  OptimizationOptions working = options;
  std::optional<std::string> noiseNote;
  std::optional<RasterImage> decodedImage;
  const EnhancementOptions& asked = options.enhancements;
  if (smart && asked.autoNoiseReduction() && asked.noiseReduction() > 0) {
    decodedImage = source->createImage(&token);
    if (!decodedImage) throw PhotoProcessingError::invalidJPEG();
    const NoiseEstimate estimate = NoiseEstimator::assess(*decodedImage, token);
    working.enhancements = asked.resolved(estimate);
    noiseNote = estimate.summary(asked.noiseReduction());
  }

  // A picture that changes cannot be re-encoded from the original file: it takes its own path,
  // which reuses the picture the noise assessment decoded.
  if (smart && working.enhancements.isEnabled()) {
    return optimizeEnhanced(encoder_, input, *original, *source, isJPEG, width, height, working, token,
                            std::move(decodedImage), noiseNote, concurrentEncodes);
  }
  decodedImage.reset();

  // Baseline: the original (or, for HEIC, its full-quality conversion), then the lossless transcode.
  std::vector<uint8_t> best;
  std::string message;
  if (!isJPEG) {
    best = writeJPEG(*source, 1.0);
    message = kConvertedToJPEG;
  } else {
    best = *original;
    message = smart ? kKeptOriginal : kNoLosslessSaving;
  }

  if (!smart) {
    if (auto transcoded = losslessTranscode(*jpegtran_, image, original->size(), width, height, token)) {
      best = std::move(*transcoded);
      message = kLosslessOptimization;
    }
  } else {
    // The search does not depend on the baseline's size, so the lossless transcode of a JPEG runs
    // beside it and is compared with its winner afterwards. Its errors come first, as they would
    // have come before the search; a failed transcode stops the search at once.
    CancellationToken stageToken(&token);
    std::future<std::optional<std::vector<uint8_t>>> lossless;
    if (isJPEG) {
      lossless = std::async([&] {
        try {
          return losslessTranscode(*jpegtran_, image, original->size(), width, height, token);
        } catch (...) {
          stageToken.cancel();
          throw;
        }
      });
    }
    std::optional<QualitySearchResult> searched;
    std::exception_ptr searchError;
    try {
      const SmartSearchInput photo{*original, image, *source, isJPEG, width, height, encoder_};
      searched = smartSearch(photo, concurrentEncodes, stageToken);
    } catch (...) {
      searchError = std::current_exception();
    }
    if (lossless.valid()) {
      if (auto transcoded = lossless.get()) {
        best = std::move(*transcoded);
        message = kLosslessOptimization;
      }
    }
    if (searchError) std::rethrow_exception(searchError);
    // The search kept the first of its smallest accepted candidates; it wins only when strictly
    // smaller than the baseline, exactly as if it had been compared with it probe by probe.
    if (searched && searched->replaced && searched->bestBytes.size() < best.size()) {
      best = std::move(searched->bestBytes);
      message = isJPEG ? kSmartCompression : kConvertedToJPEG;
    }
  }

  token.check();
  if (!dimensionsMatch(best, width, height)) throw PhotoProcessingError::encoding();

  const bool changed = best.size() < original->size();
  const auto saved = SafeOutput::save({.bytes = best,
                                       .original = *original,
                                       .input = input,
                                       .output = options.output,
                                       .exportFolder = options.exportFolder,
                                       .changed = changed,
                                       .forceJPEGCopy = !isJPEG},
                                      token);

  if (!isJPEG && exifCarriage(*source) == EXIFCarriage::leftOut) message += std::string(" \u00b7 ") + kEXIFLeftOutNote;
  if (noiseNote) message += " \u00b7 " + *noiseNote;
  const ResultStatus status = !isJPEG ? ResultStatus::converted
                              : changed ? ResultStatus::optimized
                                        : ResultStatus::unchanged;
  return OptimizationResult(input.path, saved, static_cast<int64_t>(original->size()),
                            static_cast<int64_t>(best.size()), static_cast<int>(width), static_cast<int>(height),
                            status, message);
}

}  // namespace orbisk
