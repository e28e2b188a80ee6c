#pragma once

#include <filesystem>
#include <optional>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/pipeline/photo_job.h"
#include "OrbiskCore/pipeline/pixel_file.h"

namespace orbisk {

// Tried once more when no quality of the search is accepted.
inline constexpr int kEnhancedFallbackQuality = 100;

// Saves a photo whose picture changes: Smart mode with noise reduction or sharpening. The photo is
// enhanced (PhotoEnhancer::apply), written once as a raw pixel file, and encoded by orbisk-encode
// from that file at the qualities of the quality search, each candidate judged against the
// enhanced picture (photographic thresholds, HEIC too) after the original's metadata has been put
// back (for a HEIC, the metadata of its full-quality platform JPEG). When no searched quality is
// accepted, quality 100 decides. The smallest accepted encoding is saved through SafeOutput:
// a HEIC always as a separate .jpg copy, and a JPEG that did not get smaller in replace mode as a
// copy beside it ("Orbisk Optimized"), leaving the original in place.
//
// `photo` is the job of JPEGOptimizer::optimize once its gates have passed, its options with
// automatic noise already resolved; the path takes over its decoded image, if the noise assessment
// left one. The result has the status `enhanced` and the message of photo.noiseNote (with
// " · Sharpening N%" when sharpening) or the enhancements' description, plus
// " · Saved a copy; original kept" when a JPEG grew in replace mode.
//
// Throws PhotoProcessingError::losslessUnavailable without the encoder tool, invalidJPEG when the
// picture cannot be decoded (or the encoder says its input is unreadable), unsupported with
// kEnhanceFormatMessage for pictures that are not 8-bit RGB or gray, encoding when an encoding is
// missing, of another size or unreadable, or none is accepted even at quality 100;
// CancellationError; and the errors of the enhancer, the metadata transplant and SafeOutput
// unchanged. The pixel folder is gone when the call returns or throws, and nothing is written
// beside the photo unless every check passed. Runs on the calling thread (the denoiser adds its
// own); any number of photos may take this path at once. Up to photo.concurrentEncodes probes of
// the search run side by side (see searchQuality); the result does not depend on it.
OptimizationResult optimizeEnhanced(PhotoJob& photo, const std::optional<std::filesystem::path>& encoder,
                                    const CancellationToken& token);

}  // namespace orbisk
