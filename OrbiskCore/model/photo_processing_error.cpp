#include "OrbiskCore/model/photo_processing_error.h"

#include <cerrno>
#include <new>
#include <system_error>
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
  return {Kind::encoding, "Orbisk could not encode or verify this JPEG."};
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

PhotoProcessingError PhotoProcessingError::notRegularFile() {
  return {Kind::notRegularFile, "This is not a regular file. Orbisk reads only regular photo files."};
}

PhotoProcessingError PhotoProcessingError::tooLarge() {
  return {Kind::tooLarge, "This photo has too many pixels to process. It was left untouched."};
}

PhotoProcessingError PhotoProcessingError::noTemporarySpace() {
  return {Kind::noTemporarySpace, "There is no space left for temporary files. Free some disk space and try again."};
}

PhotoProcessingError PhotoProcessingError::outOfMemory() {
  return {Kind::outOfMemory, "There is not enough memory to process this photo."};
}

std::string describeError(const std::exception& error) {
  if (const auto* photoError = dynamic_cast<const PhotoProcessingError*>(&error)) return photoError->errorDescription();
  const auto* systemError = dynamic_cast<const std::system_error*>(&error);
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr ||
      (systemError != nullptr && systemError->code() == std::errc::not_enough_memory)) {
    return PhotoProcessingError::outOfMemory().errorDescription();
  }
  return error.what();
}

}  // namespace orbisk
