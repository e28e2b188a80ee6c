#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/photo_kind.h"
#include "OrbiskCore/platform/image_source.h"

// Whether a photo may be touched at all, decided from its bytes before any tool runs and before
// anything is written: files that are not whole, readable photos are refused as damaged, and
// photos whose extra content a re-encode would lose (further pictures, gain maps, more than 8 bits
// or transparency in a HEIC) or that would cost more than Orbisk spends on one photo are refused
// with their own texts. The optimizer and the preview ask here, each with its own wording.
//
// Pure functions of the source, read from what the source found when it opened the photo (the
// HEIC check of the optimizer decodes image 0 once, and hands that picture on); any thread. Each
// refusal is a PhotoProcessingError; nothing is kept.
namespace orbisk::PhotoGate {

// A photo the gate has identified.
struct Identity {
  PhotoKind kind;
  int64_t width;   // stored size, at least 1
  int64_t height;
};

// The pipeline's kind of an image type; nothing for an unknown type.
std::optional<PhotoKind> kindOf(ImageType type);

// The optimizer's first question: a complete JPEG, HEIC or HEIF whose stored size reads as at
// least 1 x 1 pixel. PhotoProcessingError::invalidJPEG otherwise.
Identity identify(const ImageSource& source);

// The optimizer's remaining checks of an identified photo, for `mode`:
//   a JPEG must end where its structure says (else invalidJPEG) and carry no further picture (an
//     MPF index, a second image, data appended after its end-of-image marker): unsupported with
//     kMultiImageMessage; then PhotoLimits::check;
//   a HEIC must hold one image (else kMultiImageMessage), be compressed in Smart mode (else
//     kHEICNeedsSmartMessage), pass PhotoLimits::check, decode (broken data: invalidJPEG) as 8 bits
//     without real alpha (else kHEICDeepOrTransparentMessage) and have no HDR gain map (else
//     kHEICGainMapMessage).
// Returns what the tools are given and, for a HEIC, the picture decoded for the check.
struct Admission {
  // A JPEG without any padding after its image, a HEIC whole; lies in source.bytes().
  std::span<const uint8_t> image;
  // A HEIC's image 0 as ImageSource::createImage() decodes it, so that nothing decodes it again;
  // nothing for a JPEG.
  std::optional<RasterImage> decoded;
};
Admission admitForOptimizing(const ImageSource& source, PhotoKind kind, CompressionMode mode);

// The preview's checks, made before anything is decoded: a complete photo with at least one image
// (a HEIC or HEIF exactly one), else invalidJPEG; PhotoLimits::checkDecodable; a JPEG without
// further pictures (as above, with kEnhanceMultiImageMessage); no HDR gain map
// (kEnhanceGainMapMessage). Returns the photo's kind.
PhotoKind admitForPreview(const ImageSource& source);

}  // namespace orbisk::PhotoGate
