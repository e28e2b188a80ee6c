#pragma once

#include <exception>
#include <string>

namespace orbisk {

// The errors of photo processing, each with exactly one user-facing description (what()).
class PhotoProcessingError : public std::exception {
 public:
  enum class Kind {
    unsupported,
    invalidJPEG,
    encoding,
    exportFolderMissing,
    changedOriginal,
    losslessUnavailable,
    // Resource failures, each with a text of its own so that none reads like a broken photo.
    notRegularFile,
    tooLarge,
    noTemporarySpace,
    outOfMemory,
  };

  // A photo that must not be touched; the message is one of the k...Message texts below.
  static PhotoProcessingError unsupported(std::string message);
  static PhotoProcessingError invalidJPEG();
  static PhotoProcessingError encoding();
  static PhotoProcessingError exportFolderMissing();
  static PhotoProcessingError changedOriginal();
  static PhotoProcessingError losslessUnavailable();
  // A folder, device, pipe or socket where a photo file was expected.
  static PhotoProcessingError notRegularFile();
  // The photo declares more pixels than Orbisk can work on within its memory limits.
  static PhotoProcessingError tooLarge();
  // The temporary folder's file system is full (or the user's quota there is used up).
  static PhotoProcessingError noTemporarySpace();
  static PhotoProcessingError outOfMemory();

  Kind kind() const { return kind_; }
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const PhotoProcessingError& a, const PhotoProcessingError& b) {
    return a.kind_ == b.kind_ && a.description_ == b.description_;
  }

 private:
  PhotoProcessingError(Kind kind, std::string description);

  Kind kind_;
  std::string description_;
};

// The user-facing text of any error that ends a photo: a PhotoProcessingError's own text; the
// not-enough-memory text for memory exhaustion (std::bad_alloc, ENOMEM); otherwise what().
std::string describeError(const std::exception& error);

// Messages carried by PhotoProcessingError::unsupported.
inline constexpr const char* kMultiImageMessage =
    "Multi-image / HDR gain-map JPEG left untouched to preserve its extra image data.";
inline constexpr const char* kHEICNeedsSmartMessage =
    "HEIC \u2192 JPEG conversion needs Smart compression. Lossless mode accepts JPEGs only.";
inline constexpr const char* kHEICDeepOrTransparentMessage =
    "This HEIC has HDR, high-bit-depth or transparency data. It was left untouched.";
inline constexpr const char* kHEICGainMapMessage = "HDR HEIC left untouched to preserve its gain map.";
inline constexpr const char* kTooLargeForSmartMessage =
    "This photo is too large for Smart compression. Lossless mode still works.";
inline constexpr const char* kEnhanceMultiImageMessage =
    "Enhancements are unavailable for multi-image / HDR gain-map JPEGs.";
inline constexpr const char* kEnhanceGainMapMessage = "Enhancements are unavailable for HDR gain-map images.";
inline constexpr const char* kEnhanceFormatMessage =
    "Enhancements support 8-bit RGB and grayscale photos. This photo was left untouched.";

}  // namespace orbisk
