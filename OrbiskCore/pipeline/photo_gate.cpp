#include "OrbiskCore/pipeline/photo_gate.h"

#include <utility>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/photo_limits.h"

namespace orbisk::PhotoGate {
namespace {

// Where a JPEG's one picture ends. Extra pictures (MPF images, gain maps, depth maps or clips
// appended after the primary image's end-of-image marker) would be lost by any re-encode and are
// refused with `multiImageMessage`; padding after the image would not.
// Read from the walks the source made when it opened the photo: how the image ends from the decoder
// walk, the multi-picture segment from the header as the metadata transplant reads it (a header
// that reading cannot follow is no readable JPEG).
size_t singlePictureEnd(const ImageSource& source, const char* multiImageMessage) {
  const OpenedJPEG* opened = source.openedJPEG();
  if (opened == nullptr) throw PhotoProcessingError::invalidJPEG();
  const std::optional<JPEGExtent> extent = jpegExtent(opened->walk, source.bytes());
  if (!extent) throw PhotoProcessingError::invalidJPEG();
  if (source.count() != 1) throw PhotoProcessingError::unsupported(multiImageMessage);
  if (!opened->headerSegments) throw PhotoProcessingError::invalidJPEG();
  if (jpegMultiPictureSegment(*opened->headerSegments) != nullptr || extent->appendedData) {
    throw PhotoProcessingError::unsupported(multiImageMessage);
  }
  return extent->imageEnd;
}

// A HEIC decoded as more than 8 bits per component or with real alpha must not be converted.
bool isPlainEightBit(const RasterImage& image) {
  const AlphaInfo alpha = image.alphaInfo();
  return image.bitsPerComponent() == 8 &&
         (alpha == AlphaInfo::none || alpha == AlphaInfo::noneSkipLast || alpha == AlphaInfo::noneSkipFirst);
}

}  // namespace

std::optional<PhotoKind> kindOf(ImageType type) {
  switch (type) {
    case ImageType::jpeg: return PhotoKind::jpeg;
    case ImageType::heic:
    case ImageType::heif: return PhotoKind::heic;
    case ImageType::unknown: break;
  }
  return std::nullopt;
}

Identity identify(const ImageSource& source) {
  if (source.status() != ImageSourceStatus::complete) {
    throw PhotoProcessingError::invalidJPEG().withCause(source.statusCause());
  }
  const std::optional<ImageProperties> properties = source.properties();
  if (!properties || properties->pixelWidth < 1 || properties->pixelHeight < 1) {
    throw PhotoProcessingError::invalidJPEG();
  }
  const std::optional<PhotoKind> kind = kindOf(source.type());
  if (!kind) throw PhotoProcessingError::invalidJPEG();
  return {*kind, properties->pixelWidth, properties->pixelHeight};
}

Admission admitForOptimizing(const ImageSource& source, PhotoKind kind, CompressionMode mode) {
  const std::span<const uint8_t> bytes(source.bytes());
  switch (kind) {
    case PhotoKind::jpeg: {
      const size_t imageEnd = singlePictureEnd(source, kMultiImageMessage);
      PhotoLimits::check(source, mode);
      return {bytes.first(imageEnd), std::nullopt};
    }
    case PhotoKind::heic: {
      if (source.count() != 1) throw PhotoProcessingError::unsupported(kMultiImageMessage);
      if (mode != CompressionMode::smart) throw PhotoProcessingError::unsupported(kHEICNeedsSmartMessage);
      PhotoLimits::check(source, mode);
      JPEGDecodeTarget target;
      std::optional<RasterImage> decoded = source.createImage(target);
      if (!decoded || !isPlainEightBit(*decoded)) {
        throw PhotoProcessingError::unsupported(kHEICDeepOrTransparentMessage).withCause(target.failure);
      }
      if (source.hasHDRGainMap()) throw PhotoProcessingError::unsupported(kHEICGainMapMessage);
      return {bytes, std::move(decoded)};
    }
  }
  throw PhotoProcessingError::invalidJPEG();
}

PhotoKind admitForPreview(const ImageSource& source) {
  if (source.status() != ImageSourceStatus::complete) {
    throw PhotoProcessingError::invalidJPEG().withCause(source.statusCause());
  }
  if (source.count() < 1) throw PhotoProcessingError::invalidJPEG();
  const std::optional<PhotoKind> kind = kindOf(source.type());
  if (!kind) throw PhotoProcessingError::invalidJPEG();
  // A JPEG counts its multi-picture extras as further images; those get the multi-image refusal below.
  if (*kind != PhotoKind::jpeg && source.count() != 1) throw PhotoProcessingError::invalidJPEG();
  PhotoLimits::checkDecodable(source);
  if (*kind == PhotoKind::jpeg) (void)singlePictureEnd(source, kEnhanceMultiImageMessage);
  if (source.hasHDRGainMap()) throw PhotoProcessingError::unsupported(kEnhanceGainMapMessage);
  return *kind;
}

}  // namespace orbisk::PhotoGate
