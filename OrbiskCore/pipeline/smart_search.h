#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/photo_job.h"

namespace orbisk {

// The Smart stage of a photo that keeps its picture: decodes the reference, makes its fingerprint
// and runs the quality search with up to photo.concurrentEncodes probes at once, a JPEG's
// candidates made by `encoder` (required for a JPEG), a HEIC's by the platform's JPEG encoding. Nothing when the picture cannot be measured (more than
// 8 bits, CMYK...): the baseline stands. Raises invalidJPEG when the reference cannot be decoded,
// and the errors of the fingerprint and the search.
//
// `onBest`, when given, is told the size of the search's best candidate (as it would be kept)
// each time it changes, on the calling thread, for a JPEG whose reference decoded without a
// warning only: such a photo's lossless transcode reads it without one too.
std::optional<QualitySearchResult> smartSearch(const PhotoJob& photo,
                                               const std::optional<std::filesystem::path>& encoder,
                                               const CancellationToken& token,
                                               const std::function<void(size_t bestSize)>& onBest = {});

}  // namespace orbisk
