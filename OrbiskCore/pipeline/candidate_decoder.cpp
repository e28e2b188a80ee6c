/*
 * Judges an encoded candidate by streaming its decoded rows into the fingerprint's banded measure,
 * or into one whole picture when that measure does not apply. The band at row 0 makes this choice,
 * so it has to arrive before the others, and the verdict is read only after the decode has
 * succeeded.
 */
#include "OrbiskCore/pipeline/candidate_decoder.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/image_source.h"

namespace orbisk {

bool CandidateDecoder::decode(const CandidateBytes& candidate, const JPEGBandSink& sink,
                              const CancellationToken& token) const {
  const CandidateBytes::Bytes& twin = candidate.baselineTwin();
  // An engaged but empty profile still takes this branch; only the default constructor leaves it
  // unset.
  if (pixelProfile_) return decodeJPEGBands(twin ? *twin : *candidate, *pixelProfile_, kMaxDecodedPixels, sink, &token);
  const auto source = ImageSource::fromBytes(candidate.bytes());
  if (!source) return false;
  return twin ? source->decodeBandsFrom(*twin, sink, &token) : source->decodeBands(sink, &token);
}

bool CandidateDecoder::accepts(const CandidateBytes& candidate, const PerceptualQuality& fingerprint,
                               const CancellationToken& token) const {
  std::optional<PerceptualQuality::BandedMeasure> banded;
  // A candidate the fingerprint cannot measure in bands (not of the reference's size) is put
  // together whole and measured as such.
  std::shared_ptr<std::vector<uint8_t>> whole;
  // Views the buffer in `whole`, so rows copied there later are part of the picture measured at
  // the end.
  std::optional<RasterImage> wholeImage;
  const bool decoded = decode(candidate, [&](const RasterImage& band, int firstRow, int imageHeight) {
    if (firstRow == 0) {
      if (fingerprint.measuresBands(band.width(), imageHeight)) {
        banded.emplace(fingerprint);
      } else {
        RasterLayout layout = band.layout();
        layout.height = imageHeight;
        whole = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * static_cast<size_t>(imageHeight));
        wholeImage.emplace(layout, whole, 0, band.iccProfile());
      }
    }
    if (banded) {
      banded->add(firstRow, band);
      return;
    }
    // Band rows are relative to the band: row 3 of a band starting at 16 lands in row 19. Only
    // sample bytes are copied, so any row padding stays zero.
    for (int y = 0; y < band.height(); ++y)
      std::copy(band.row(y), band.row(y) + band.rowSampleBytes(),
                whole->data() + wholeImage->bytesPerRow() * static_cast<size_t>(firstRow + y));
  }, token);
  // A candidate that cannot be decoded is a failed encoding, never a rejected quality.
  if (!decoded) throw PhotoProcessingError::encoding();
  if (banded) return banded->accepted();
  if (wholeImage) return fingerprint.accepts(*wholeImage);
  // Reached when the decode reported success without delivering a band at row 0.
  throw PhotoProcessingError::encoding();
}

}  // namespace orbisk
