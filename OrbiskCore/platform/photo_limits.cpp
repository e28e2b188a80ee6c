#include "OrbiskCore/platform/photo_limits.h"

#include <cstdint>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

namespace orbisk::PhotoLimits {

void check(const ImageSource& source, CompressionMode mode) {
  if (source.type() == ImageType::jpeg) {
    const std::vector<uint8_t>& bytes = source.bytes();
    if (walkJPEG(bytes).scans > static_cast<size_t>(kMaxJPEGScans)) throw PhotoProcessingError::invalidJPEG();
    const std::optional<JPEGHeader> header = readJPEGHeader(bytes);
    if (!header) throw PhotoProcessingError::invalidJPEG();
    // jpegtran holds every coefficient of the picture at once, and keeps every segment it copies.
    if (header->coefficientBytes + bytes.size() + kJPEGLibraryOverhead > static_cast<uint64_t>(kMaxJPEGMemory)) {
      throw PhotoProcessingError::tooLarge();
    }
  }
  if (mode == CompressionMode::smart) checkDecodable(source);
}

void checkDecodable(const ImageSource& source) {
  const std::optional<ImageProperties> properties = source.properties();
  if (!properties) throw PhotoProcessingError::invalidJPEG();
  if (properties->pixelWidth * properties->pixelHeight > kMaxDecodedPixels) throw PhotoProcessingError::tooLarge();
}

}  // namespace orbisk::PhotoLimits
