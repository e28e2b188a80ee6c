#include "OrbiskCore/pipeline/jpeg_optimizer.h"

#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/compression_tools.h"
#include "OrbiskCore/pipeline/enhanced_path.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/platform/file_reader.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"
#include "OrbiskCore/platform/photo_limits.h"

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

std::vector<uint8_t> JPEGOptimizer::encode(const ImageSource& source, double quality) {
  return writeJPEG(source, quality);
}

bool JPEGOptimizer::dimensionsMatch(const std::vector<uint8_t>& bytes, int64_t width, int64_t height) {
  const auto source = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(bytes));
  if (!source || source->status() != ImageSourceStatus::complete) throw PhotoProcessingError::encoding();
  const auto properties = source->properties();
  if (!properties) throw PhotoProcessingError::encoding();
  return properties->pixelWidth == width && properties->pixelHeight == height;
}

OptimizationResult JPEGOptimizer::optimize(const InputFile& input, const OptimizationOptions& options,
                                           const CancellationToken& token) const {
  token.check();

  // The photo is read once; everything below works on these bytes.
  const auto original = std::make_shared<const std::vector<uint8_t>>(FileReader::readWholeFile(input.url));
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
                            std::move(decodedImage), noiseNote);
  }
  decodedImage.reset();

  // Baseline: the original (or, for HEIC, its full-quality conversion), then the lossless transcode.
  std::vector<uint8_t> best;
  std::string message;
  if (!isJPEG) {
    best = encode(*source, 1.0);
    message = kConvertedToJPEG;
  } else {
    best = *original;
    message = smart ? kKeptOriginal : kNoLosslessSaving;
    auto transcoded = runHelper(*jpegtran_, image, std::nullopt, token, std::nullopt);
    if (transcoded && transcoded->size() < original->size() && dimensionsMatch(*transcoded, width, height)) {
      best = std::move(*transcoded);
      message = kLosslessOptimization;
    }
  }

  if (smart) {
    token.check();
    // The search reads the reference many times; it is decoded once and dropped with the search.
    const auto reference = source->createImage(&token);
    if (!reference) throw PhotoProcessingError::invalidJPEG();
    // Deeper, CMYK or otherwise unusual pictures keep the baseline: the fingerprint needs 8-bit RGB or gray.
    if (reference->is8BitRGBOrGray()) {
      const PerceptualQuality fingerprint(*reference, isJPEG);
      QualitySearchSteps steps;
      if (isJPEG) {
        steps.makeCandidate = [&](int quality) {
          auto candidate = runHelper(*encoder_, image, std::vector<std::string>{std::to_string(quality)}, token);
          if (!candidate) throw PhotoProcessingError::encoding();
          return std::move(*candidate);
        };
        // The encoder keeps APPn segments; the transplant puts back exactly the original's metadata.
        steps.keep = [&](std::vector<uint8_t> candidate) { return JPEGMetadata::transplant(*original, candidate); };
      } else {
        steps.makeCandidate = [&](int quality) { return encode(*source, quality / 100.0); };
      }
      steps.dimensionsMatch = [&](const std::vector<uint8_t>& candidate) {
        return dimensionsMatch(candidate, width, height);
      };
      steps.decode = [](const std::vector<uint8_t>& candidate) -> std::optional<RasterImage> {
        const auto candidateSource = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(candidate));
        if (!candidateSource) return std::nullopt;
        return candidateSource->createImage();
      };
      QualitySearchResult searched = searchQuality(fingerprint, steps, std::move(best), token);
      best = std::move(searched.bestBytes);
      if (searched.replaced) message = isJPEG ? kSmartCompression : kConvertedToJPEG;
    }
  }

  token.check();
  if (!dimensionsMatch(best, width, height)) throw PhotoProcessingError::encoding();

  const bool changed = best.size() < original->size();
  const auto saved = SafeOutput::save(best, *original, input, options, changed, token, !isJPEG);

  if (!isJPEG && exifCarriage(*source) == EXIFCarriage::leftOut) message += std::string(" \u00b7 ") + kEXIFLeftOutNote;
  if (noiseNote) message += " \u00b7 " + *noiseNote;
  const ResultStatus status = !isJPEG ? ResultStatus::converted
                              : changed ? ResultStatus::optimized
                                        : ResultStatus::unchanged;
  return OptimizationResult(input.url, saved, static_cast<int64_t>(original->size()),
                            static_cast<int64_t>(best.size()), static_cast<int>(width), static_cast<int>(height),
                            status, message);
}

}  // namespace orbisk
