#pragma once

#include <filesystem>
#include <memory>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/preview/preview_source.h"

namespace orbisk::PhotoEnhancer {

// Loads one photo for before/after previewing: image 0 decoded completely, now, in its stored
// orientation; its EXIF orientation (missing or outside 1...8: 1); and the noise estimate of the
// full-resolution picture. Refuses what enhancement does not support (PhotoGate::admitForPreview),
// before anything is decoded:
//   PhotoProcessingError::invalidJPEG for a file that cannot be read or identified, is not
//     complete, holds more than one image (HEIC/HEIF) or cannot be decoded;
//   PhotoProcessingError::unsupported(kEnhanceMultiImageMessage) for a JPEG that carries further
//     images (a multi-picture segment, more than one picture, or data after its end-of-image
//     marker);
//   PhotoProcessingError::unsupported(kEnhanceGainMapMessage) for any photo with an HDR gain map;
//   PhotoProcessingError::unsupported(kHEICDeepOrTransparentMessage) for a HEIC whose coding the
//     decoder does not support (a HEIC whose data is broken is invalidJPEG).
// JPEGMetadata's errors and the estimator's (CancellationError included) are passed on.
std::shared_ptr<PreviewSource> loadPreviewImage(const std::filesystem::path& path, const CancellationToken& token);

}  // namespace orbisk::PhotoEnhancer
