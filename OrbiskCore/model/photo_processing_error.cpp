#include "OrbiskCore/model/photo_processing_error.h"

#include <utility>

namespace orbisk {

PhotoProcessingError::PhotoProcessingError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

PhotoProcessingError PhotoProcessingError::unsupported(std::string message) {
  return {Kind::unsupported, std::move(message)};
}

PhotoProcessingError PhotoProcessingError::invalidJPEG() {
  return {Kind::invalidJPEG, "This file is not a complete, readable JPEG."};
}

PhotoProcessingError PhotoProcessingError::encoding() {
  return {Kind::encoding, "macOS could not encode or verify this JPEG."};
}

PhotoProcessingError PhotoProcessingError::exportFolderMissing() {
  return {Kind::exportFolderMissing, "Choose an export folder under Save To on the main screen."};
}

PhotoProcessingError PhotoProcessingError::changedOriginal() {
  return {Kind::changedOriginal, "The original changed during processing. It was left untouched."};
}

PhotoProcessingError PhotoProcessingError::losslessUnavailable() {
  return {Kind::losslessUnavailable,
          "Orbisk\u2019s compressor is unavailable. Quit and reopen the app. If this persists, reinstall "
          "the complete Orbisk app. Your original is untouched."};
}

}  // namespace orbisk
