#include "OrbiskCore/pipeline/enhanced_path.h"

#include <memory>
#include <utility>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/candidate_checks.h"
#include "OrbiskCore/pipeline/candidate_decoder.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/pixel_file.h"
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"

namespace orbisk {
namespace {

// The smallest accepted encoding of the raw pixel file, with the donor's metadata. `donorSegments`
// are the donor's header segments (JPEGMetadata::segments), read once for every candidate.
std::optional<std::vector<uint8_t>> encodePixels(const std::filesystem::path& encoder,
                                                 const std::filesystem::path& pixels, const std::string& mode,
                                                 const std::vector<uint8_t>& donor,
                                                 const std::vector<JPEGSegment>& donorSegments,
                                                 const PerceptualQuality& fingerprint, int64_t width, int64_t height,
                                                 const CancellationToken& token, int concurrentEncodes) {
  // The raw pixels carry no colour profile: the candidate is judged with the donor's, the profile the
  // enhanced picture was rendered in and the one the kept candidate carries. Its baseline twin is
  // what gets decoded, faster.
  const CandidateDecoder decoder(jpegICCProfile(donorSegments));
  QualityProbe probe;
  // Also refuses output that is not a complete, readable JPEG.
  probe.encode = [&](int quality, const CancellationToken& probeToken, const EarlyCandidate&) {
    return checkedCandidate(encodedCandidate(runEncoderOnPixels(encoder, pixels, mode, width, height, quality,
                                                                probeToken, BaselineTwin::wanted)),
                            width, height);
  };
  probe.accepts = [&](const CandidateBytes& candidate, const CancellationToken& probeToken) {
    return decoder.accepts(candidate, fingerprint, probeToken);
  };
  // Only an accepted candidate is dressed in the donor's metadata.
  probe.keep = [&](const CandidateBytes& candidate) {
    return JPEGMetadata::transplant(donorSegments, donor, *candidate);
  };

  QualitySearchResult searched = searchQuality(probe, std::nullopt, token, concurrentEncodes);
  if (searched.replaced) return std::move(searched.bestBytes);

  token.check();
  ProbeOutcome fallback = runProbe(probe, kEnhancedFallbackQuality, token);
  if (fallback.accepted) return std::move(fallback.kept);
  return std::nullopt;
}

}  // namespace

Encoding encodeEnhanced(PhotoJob& photo, const std::optional<std::filesystem::path>& encoder,
                        const CancellationToken& token) {
  if (!encoder) throw PhotoProcessingError::losslessUnavailable();
  const bool isJPEG = photo.kind == PhotoKind::jpeg;
  const OptimizationOptions& options = photo.options;

  std::optional<RasterImage> enhanced;
  std::vector<uint8_t> heicDonor;
  {
    // The decoded photo is dropped as soon as its enhanced picture exists.
    std::optional<RasterImage> picture = std::move(photo.decodedImage);
    photo.decodedImage.reset();
    JPEGDecodeTarget decoded;
    if (!picture) picture = photo.source.createImage(decoded, &token);
    if (!picture) throw PhotoProcessingError::invalidJPEG().withCause(decoded.failure);
    token.check();
    // A HEIC's metadata and colour profile are written as its platform JPEG encoding would carry
    // them, from the picture already decoded, before the picture goes.
    if (!isJPEG) heicDonor = writeJPEGMetadata(photo.source, *picture);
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

    // A JPEG gives its own segments back, as its source read them; a HEIC's metadata and colour
    // profile come from the segments its platform JPEG encoding would carry.
    const std::vector<uint8_t>& donor = isJPEG ? photo.original() : heicDonor;
    const OpenedJPEG* opened = isJPEG ? photo.source.openedJPEG() : nullptr;
    const std::vector<JPEGSegment> donorSegments = opened != nullptr && opened->headerSegments
                                                       ? *opened->headerSegments
                                                       : JPEGMetadata::segments(donor);

    accepted = encodePixels(*encoder, pixels.path(), pixels.mode(), donor, donorSegments, fingerprint, photo.width,
                            photo.height, token, photo.concurrentEncodes);
  }
  if (!accepted) throw PhotoProcessingError::encoding();

  // The encoding is chosen by looks alone; the original's size only decides whether a JPEG may
  // replace it or is kept beside it.
  const bool grew = isJPEG && options.output == OutputMode::replace && accepted->size() >= photo.original().size();
  return Encoding{.bytes = std::move(*accepted),
                  .method = options.enhancements.description(photo.noiseNote),
                  .enhanced = true,
                  .forceJPEGCopy = grew};
}

}  // namespace orbisk
