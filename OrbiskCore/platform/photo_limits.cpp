#include "OrbiskCore/platform/photo_limits.h"

#include <cstdint>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/jpeg/scan_data_bound.h"

namespace orbisk::PhotoLimits {
namespace {

// Every decoder of Orbisk stops at the scan limit: a file beyond it is unreadable to all of them.
// A file whose scans are too short for the blocks its frame declares is a broken photo, not a
// large one: every decoder would run out of data part-way and make up the rest of the picture.
void checkScans(const ImageSource& source) {
  const OpenedJPEG* opened = source.openedJPEG();
  if (opened == nullptr) return;
  const JPEGStructure& structure = opened->walk;
  if (structure.scans > static_cast<size_t>(kMaxJPEGScans) || !scansCanHoldTheirBlocks(structure)) {
    throw PhotoProcessingError::invalidJPEG();
  }
}

bool isDecodable(const ImageSource& source) {
  const std::optional<ImageProperties> properties = source.properties();
  return properties && properties->pixelWidth * properties->pixelHeight <= kMaxDecodedPixels;
}

void checkPixels(const ImageSource& source) {
  if (!source.properties()) throw PhotoProcessingError::invalidJPEG();
  if (!isDecodable(source)) throw PhotoProcessingError::tooLarge();
}

}  // namespace

void check(const ImageSource& source, CompressionMode mode) {
  checkScans(source);
  if (const OpenedJPEG* opened = source.openedJPEG()) {
    const std::vector<uint8_t>& bytes = source.bytes();
    const std::optional<JPEGHeader>& header = opened->frame;
    if (!header) throw PhotoProcessingError::invalidJPEG();
    // jpegtran holds every coefficient of the picture at once, and keeps every segment it copies.
    if (header->coefficientBytes + bytes.size() + kJPEGLibraryOverhead > static_cast<uint64_t>(kMaxJPEGMemory)) {
      throw PhotoProcessingError::tooLarge();
    }
    // jpegtran can hold it, so Lossless mode still works where Smart cannot decode it.
    if (mode == CompressionMode::smart && !isDecodable(source)) {
      throw PhotoProcessingError::unsupported(kTooLargeForSmartMessage);
    }
  }
  if (mode == CompressionMode::smart) checkPixels(source);
}

void checkDecodable(const ImageSource& source) {
  checkScans(source);
  checkPixels(source);
}

}  // namespace orbisk::PhotoLimits
