#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orbisk {

// What an outside tool or library said when it failed, kept with the error for whoever has to
// find out why (the command-line modes print it after the user-facing text). It is never part of
// that text, which stays the same whatever the cause.
struct FailureCause {
  enum class Origin { tool, library };
  Origin origin = Origin::library;
  // The tool's or library's name: "jpegtran", "orbisk-encode", "libjpeg", "libheif".
  std::string source;
  // A tool: how it ended ("exited with status 3 (unsupported JPEG)", "was killed by SIGSEGV"); its
  // messages go to the null device. A library: its own message.
  std::string what;

  // Both texts are passed through oneLine().
  static FailureCause tool(std::string_view source, std::string_view outcome);
  static FailureCause library(std::string_view source, std::string_view message);

  // One line: "orbisk-encode exited with status 3 (unsupported JPEG)", "libjpeg: Bogus marker length".
  std::string text() const;

  friend bool operator==(const FailureCause&, const FailureCause&) = default;
};

// Longest text oneLine() keeps, in bytes.
inline constexpr size_t kMaxCauseText = 200;

// `text` made fit for one line of output: control characters and invalid UTF-8 become spaces, runs
// of white space one space, none at either end; cut at a character boundary after `limit` bytes,
// with "..." (U+2026) marking the cut.
std::string oneLine(std::string_view text, size_t limit = kMaxCauseText);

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
    // Another program has the photo open for writing.
    inUse,
    // A tool stopped responding and was ended.
    toolTimedOut,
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
  // Another program has the photo open for writing: a swap now would send its next write into
  // the displaced file, which is then removed.
  static PhotoProcessingError inUse();
  // A tool ran past its deadline (it hung, or was stopped) and was ended.
  static PhotoProcessingError toolTimedOut();

  // The same error, carrying what the tool or library that failed said; unchanged without a cause.
  PhotoProcessingError withCause(std::optional<FailureCause> cause) const&;
  PhotoProcessingError withCause(std::optional<FailureCause> cause) &&;

  Kind kind() const { return kind_; }
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // Absent when Orbisk's own checks refused the photo, or nothing outside said more.
  const std::optional<FailureCause>& cause() const { return cause_; }

  // Two errors are the same when the user is told the same: the cause is detail, not identity.
  friend bool operator==(const PhotoProcessingError& a, const PhotoProcessingError& b) {
    return a.kind_ == b.kind_ && a.description_ == b.description_;
  }

 private:
  PhotoProcessingError(Kind kind, std::string description);

  Kind kind_;
  std::string description_;
  std::optional<FailureCause> cause_;
};

// The user-facing text of any error that ends a photo: a PhotoProcessingError's own text; the
// not-enough-memory text for memory exhaustion (std::bad_alloc, ENOMEM); otherwise what().
std::string describeError(const std::exception& error);

// The one-line text of a PhotoProcessingError's cause; absent for an error without one and for
// every other error (whose description already is its own text).
std::optional<std::string> describeCause(const std::exception& error);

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
