#include "OrbiskCore/pipeline/smart_search.h"

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/pipeline/candidate_checks.h"
#include "OrbiskCore/pipeline/candidate_decoder.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/pipeline/pixel_file.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"

namespace orbisk {
namespace {

// Whether the encoder tool, given the original JPEG, would decode exactly the pixels of `reference`
// and succeed, so that handing it those pixels instead gives the same encoding: the same decoder
// with the same settings gave no warning (the tool refuses input with warnings), the file stays
// within the tool's scan limit, and no segment between scans would reach the tool's copy of the
// metadata (it could carry a colour profile the candidate would then be measured with). Read from the
// walk the source made of the photo, which ends where the image the tool is given ends.
bool encoderSeesTheSamePixels(const ImageSource& source, const JPEGDecodeTarget& reference) {
  if (reference.warnings != 0) return false;
  const OpenedJPEG* opened = source.openedJPEG();
  if (opened == nullptr) return false;
  const JPEGStructure& structure = opened->walk;
  return structure.outcome == JPEGWalkOutcome::complete && structure.scans <= static_cast<size_t>(kMaxJPEGScans) &&
         !structure.metadataBetweenScans;
}

}  // namespace

std::optional<QualitySearchResult> smartSearch(const PhotoJob& photo,
                                               const std::optional<std::filesystem::path>& encoder,
                                               const CancellationToken& token,
                                               const std::function<void(size_t bestSize)>& onBest) {
  const bool isJPEG = photo.kind == PhotoKind::jpeg;
  token.check();
  // The search reads the reference many times; it is decoded once, and dropped as soon as the
  // fingerprint (and, for a JPEG, the encoder's pixel file) has been made from it. A HEIC's
  // candidates are written from it, so for a HEIC it stays until the search ends; the gate decoded
  // a HEIC already, and that picture is the one used.
  JPEGDecodeTarget decodedReference;
  std::optional<RasterImage> reference =
      !isJPEG && photo.decodedImage ? photo.decodedImage : photo.source.createImage(decodedReference, &token);
  decodedReference.pixels.reset();
  if (!reference) throw PhotoProcessingError::invalidJPEG().withCause(decodedReference.failure);
  // Deeper, CMYK or otherwise unusual pictures keep the baseline: the fingerprint needs 8-bit RGB or gray.
  if (!reference->is8BitRGBOrGray()) return std::nullopt;

  // Decoding the original once and giving the encoder its pixels gives the bytes it would make
  // from the JPEG itself, without decoding it again for every probe.
  const bool fromPixels = isJPEG && encoderSeesTheSamePixels(photo.source, decodedReference);
  std::optional<PixelFile> pixels;
  if (fromPixels) pixels.emplace(*reference, token);
  // Writing a HEIC's candidate from these pixels gives the bytes of writing it from the photo,
  // which would decode the photo again for every probe. Shares the reference's pixels.
  std::optional<RasterImage> picture;
  if (!isJPEG) picture = *reference;

  // A candidate made from the pixels carries no colour profile yet; it is measured with the
  // original's, which is the profile the encoder would have copied into it.
  const CandidateDecoder decoder = fromPixels ? CandidateDecoder(reference->iccProfile()) : CandidateDecoder();

  // The fingerprint is made while the first probes encode.
  std::shared_future<PerceptualQuality> fingerprint =
      std::async([picture = std::move(reference), photographic = isJPEG]() mutable {
        PerceptualQuality made(*picture, photographic);
        picture.reset();
        return made;
      }).share();

  // What makes the candidate of one quality; for a JPEG made from pixels, `early` gets its twin.
  std::function<CandidateBytes(int quality, const CancellationToken& probeToken, const EarlyCandidate& early)> make;
  if (isJPEG) {
    make = [&](int quality, const CancellationToken& probeToken, const EarlyCandidate& early) {
      if (!fromPixels) return encodedCandidate(runEncoder(*encoder, photo.image, quality, probeToken, BaselineTwin::wanted));
      // The twin carries the candidate's frame and decodes to its pixels: it is judged while the
      // encoder still writes the progressive candidate.
      TwinReady twinReady;
      if (early) {
        twinReady = [&](std::vector<uint8_t> twin) {
          auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(twin));
          early(checkedCandidate(CandidateBytes(shared, shared), photo.width, photo.height));
        };
      }
      return encodedCandidate(runEncoderOnPixels(*encoder, pixels->path(), pixels->mode(), photo.width, photo.height,
                                                 quality, probeToken, BaselineTwin::wanted, twinReady));
    };
  } else {
    make = [&](int quality, const CancellationToken&, const EarlyCandidate&) -> CandidateBytes {
      return std::make_shared<const std::vector<uint8_t>>(writeJPEG(photo.source, *picture, quality / 100.0));
    };
  }

  QualityProbe probe;
  probe.encode = [&](int quality, const CancellationToken& probeToken, const EarlyCandidate& early) {
    CandidateBytes candidate = encodeFingerprintFirst([&] { return make(quality, probeToken, early); },
                                                      [&]() -> const PerceptualQuality& { return fingerprint.get(); });
    return checkedCandidate(std::move(candidate), photo.width, photo.height);
  };
  probe.accepts = [&](const CandidateBytes& candidate, const CancellationToken& probeToken) {
    return decoder.accepts(candidate, fingerprint.get(), probeToken);
  };
  if (isJPEG) {
    // The encoder keeps APPn segments; the transplant puts back exactly the original's metadata,
    // from the header the source read when it opened the photo.
    probe.keep = [&](const CandidateBytes& candidate) {
      const OpenedJPEG* opened = photo.source.openedJPEG();
      if (opened == nullptr || !opened->headerSegments) return JPEGMetadata::transplant(photo.original(), *candidate);
      return JPEGMetadata::transplant(*opened->headerSegments, photo.original(), *candidate);
    };
  }

  const bool readCleanly = isJPEG && decodedReference.warnings == 0;
  QualitySearchResult searched = searchQuality(
      probe, std::nullopt, token, photo.concurrentEncodes, [&](const std::vector<uint8_t>& best) {
        if (onBest && readCleanly) onBest(best.size());
      });
  // Raises the fingerprint's error when no probe asked for it.
  (void)fingerprint.get();
  return searched;
}

}  // namespace orbisk
