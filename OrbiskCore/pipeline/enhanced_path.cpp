#include "OrbiskCore/pipeline/enhanced_path.h"

#include <memory>
#include <utility>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/percent.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/candidate_checks.h"
#include "OrbiskCore/pipeline/candidate_decoder.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/pixel_file.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"

namespace orbisk {
namespace {

constexpr const char* kSeparator = " \u00b7 ";
constexpr const char* kSavedACopy = " \u00b7 Saved a copy; original kept";

std::string enhancedMessage(const EnhancementOptions& enhancements, const std::optional<std::string>& noiseNote) {
  if (!noiseNote) return enhancements.description();
  std::string message = *noiseNote;
  if (enhancements.sharpening() > 0) {
    message += std::string(kSeparator) + "Sharpening " + std::to_string(roundedPercent(enhancements.sharpening())) + "%";
  }
  return message;
}

// The smallest accepted encoding of the raw pixel file, with the donor's metadata.
std::optional<std::vector<uint8_t>> encodeEnhanced(const std::filesystem::path& encoder,
                                                   const std::filesystem::path& pixels, const std::string& mode,
                                                   const std::vector<uint8_t>& donor, const PerceptualQuality& fingerprint,
                                                   int64_t width, int64_t height, const CancellationToken& token,
                                                   int concurrentEncodes) {
  QualitySearchSteps steps;
  steps.makeCandidate = [&](int quality, const CancellationToken& probeToken) -> CandidateBytes {
    auto output = runEncoderOnPixels(encoder, pixels, mode, width, height, quality, probeToken, BaselineTwin::wanted);
    if (!output.bytes) throw PhotoProcessingError::encoding().withCause(std::move(*output.cause));
    const auto encoded = std::make_shared<const std::vector<uint8_t>>(std::move(*output.bytes));
    // Also refuses output that is not a complete, readable JPEG.
    if (!dimensionsMatch(encoded, width, height)) throw PhotoProcessingError::encoding();
    // The raw pixels carry no colour profile: the candidate is judged with the donor's, the profile
    // the enhanced picture was rendered in. Its baseline twin is what gets decoded, faster.
    CandidateBytes::Bytes twin;
    if (output.baselineTwin) twin = std::make_shared<const std::vector<uint8_t>>(std::move(*output.baselineTwin));
    return CandidateBytes(std::make_shared<const std::vector<uint8_t>>(JPEGMetadata::transplant(donor, *encoded)),
                          std::move(twin));
  };
  steps.dimensionsMatch = [&](const CandidateBytes& candidate) {
    return dimensionsMatch(*candidate, width, height);
  };
  const CandidateDecoder decoder(
      [](const CandidateBytes& candidate, const JPEGBandSink& sink, const CancellationToken& probeToken) {
        const auto source = ImageSource::fromBytes(candidate.bytes());
        if (!source || source->status() != ImageSourceStatus::complete) return false;
        const CandidateBytes::Bytes& twin = candidate.baselineTwin();
        return twin ? source->decodeBandsFrom(*twin, sink, &probeToken) : source->decodeBands(sink, &probeToken);
      });
  steps.measure = [&](const CandidateBytes& candidate, const PerceptualQuality& against,
                      const CancellationToken& probeToken) {
    return decoder.measure(candidate, against, probeToken);
  };

  const QualityProbe probe = probeWith(fingerprint, std::move(steps));
  QualitySearchResult searched = searchQuality(probe, std::nullopt, token, concurrentEncodes);
  if (searched.replaced) return std::move(searched.bestBytes);

  token.check();
  ProbeOutcome fallback = probe(kEnhancedFallbackQuality, token);
  if (fallback.accepted) return std::move(fallback.kept);
  return std::nullopt;
}

}  // namespace

OptimizationResult optimizeEnhanced(PhotoJob& photo, const std::optional<std::filesystem::path>& encoder,
                                    const CancellationToken& token) {
  if (!encoder) throw PhotoProcessingError::losslessUnavailable();
  const bool isJPEG = photo.kind == PhotoKind::jpeg;
  const OptimizationOptions& options = photo.options;

  std::optional<RasterImage> enhanced;
  {
    // The decoded photo is dropped as soon as its enhanced picture exists.
    std::optional<RasterImage> picture = std::move(photo.decodedImage);
    photo.decodedImage.reset();
    JPEGDecodeTarget decoded;
    if (!picture) picture = photo.source.createImage(decoded, &token);
    if (!picture) throw PhotoProcessingError::invalidJPEG().withCause(decoded.failure);
    token.check();
    enhanced = PhotoEnhancer::apply(*picture, options.enhancements, token);
  }
  if (enhanced->width() != photo.width || enhanced->height() != photo.height) throw PhotoProcessingError::encoding();
  token.check();

  // Every candidate is measured against the enhanced picture, never against the original.
  const PerceptualQuality fingerprint(*enhanced, true);

  std::optional<std::vector<uint8_t>> accepted;
  {
    // Removed, with the pixel file, on every way out of this scope, before anything is saved.
    const PixelFile pixels(*enhanced, token);
    // The encoder reads the file from now on; the fingerprint keeps copies of its own.
    enhanced.reset();

    // A JPEG gives its own segments back; a HEIC's metadata and colour profile come from its
    // platform JPEG encoding.
    std::vector<uint8_t> heicDonor;
    if (!isJPEG) heicDonor = writeJPEG(photo.source, 1.0);
    const std::vector<uint8_t>& donor = isJPEG ? photo.original() : heicDonor;

    accepted = encodeEnhanced(*encoder, pixels.path(), pixels.mode(), donor, fingerprint, photo.width, photo.height, token,
                              photo.concurrentEncodes);
  }
  if (!accepted) throw PhotoProcessingError::encoding();
  const std::vector<uint8_t>& result = *accepted;
  if (!dimensionsMatch(result, photo.width, photo.height)) throw PhotoProcessingError::encoding();
  token.check();

  // The encoding is chosen by looks alone; the original's size only decides whether a JPEG may be
  // replaced or is kept beside its result.
  const bool changed = result.size() < photo.original().size();
  const bool grew = isJPEG && options.output == OutputMode::replace && !changed;
  const auto saved = SafeOutput::save(photo.saveRequest(result, changed, !isJPEG || grew), token);

  std::string message = enhancedMessage(options.enhancements, photo.noiseNote);
  appendNote(message, photo.exifNote());
  if (grew) message += kSavedACopy;
  return photo.result(saved, result.size(), ResultStatus::enhanced, std::move(message));
}

}  // namespace orbisk
