#pragma once

#include <filesystem>
#include <optional>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/pipeline/encoding.h"
#include "OrbiskCore/pipeline/photo_job.h"
#include "OrbiskCore/pipeline/pixel_file.h"

namespace orbisk {

// Tried once more when no quality of the search is accepted.
inline constexpr int kEnhancedFallbackQuality = 100;

// Encodes a photo whose picture changes: Smart mode with noise reduction or sharpening. The photo
// is enhanced (PhotoEnhancer::apply), written once as a raw pixel file, and encoded by
// orbisk-encode from that file at the qualities of the quality search, each candidate judged
// against the enhanced picture (photographic thresholds, HEIC too) after the original's metadata
// has been put back (for a HEIC, the metadata of its full-quality platform JPEG). When no
// searched quality is accepted, quality 100 decides. The smallest accepted encoding is returned
// for JPEGOptimizer::saveEncoding to verify and save: `enhanced`, its method the enhancements'
// description with photo.noiseNote in the noise reduction's place, and for a JPEG that did not get
// smaller in replace mode `forceJPEGCopy`, so that it is saved as a copy beside the original
// ("Orbisk Optimized") and the original stays in place.
//
// `photo` is the job of JPEGOptimizer::optimize once its gates have passed, its options with
// automatic noise already resolved; the path takes over its decoded image, if the noise assessment
// left one.
//
// Throws PhotoProcessingError::losslessUnavailable without the encoder tool, invalidJPEG when the
// picture cannot be decoded (or the encoder says its input is unreadable), unsupported with
// kEnhanceFormatMessage for pictures that are not 8-bit RGB or gray, encoding when an encoding is
// missing, of another size or unreadable, or none is accepted even at quality 100;
// CancellationError; and the errors of the enhancer and the metadata transplant unchanged. The
// pixel folder is gone when the call returns or throws; nothing is written beside the photo. Runs
// on the calling thread (the denoiser adds its own); any number of photos may take this path at
// once. Up to photo.concurrentEncodes probes of the search run side by side (see searchQuality);
// the result does not depend on it.
Encoding encodeEnhanced(PhotoJob& photo, const std::optional<std::filesystem::path>& encoder,
                        const CancellationToken& token);

}  // namespace orbisk
