/*
 * Defines the failures a photo can end with and turns exceptions into text for people. Named
 * factories pair each kind with its message, and withCause can attach what a tool or library
 * reported. Such reports pass through oneLine first, which relies on utf8SequenceLength to keep
 * only whole, valid characters. describeError and describeCause then take a caught exception and
 * give the message and the optional cause separately.
 */
#include "OrbiskCore/model/photo_processing_error.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace orbisk {
namespace {

// The length of the UTF-8 sequence starting at text[at], or 0 when it is not a whole, valid one
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t at) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms; stray continuation
  // bytes fall through to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the lead. For example, ED A0 80 would encode the
    // surrogate U+D800, so 0xED stops at 0x9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a truncated
  // sequence.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

// Spaces, ASCII control characters and invalid bytes collapse into single spaces, with none at
// either end: "  a", a line break and "b " become "a b". The limit counts bytes, not characters,
// and the ellipsis comes on top of it.
std::string oneLine(std::string_view text, size_t limit) {
  constexpr std::string_view kCut = "\u2026";
  std::string line;
  bool pendingSpace = false;
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceLength(text, at);
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (length == 0 || c < 0x20 || c == 0x7F || c == ' ') {
      pendingSpace = !line.empty();
      // An invalid sequence advances by one byte only, so a valid character right after a bad byte
      // is still found.
      at += length == 0 ? 1 : length;
      continue;
    }
    const size_t needed = (pendingSpace ? 1 : 0) + length;
    // The waiting space counts too. With limit 4, "abc def" stops before "d", since 3 + 2 exceeds
    // 4, and gives "abc" plus the ellipsis. Characters are never split.
    if (line.size() + needed > limit) {
      line += kCut;
      return line;
    }
    if (pendingSpace) line += ' ';
    pendingSpace = false;
    line.append(text.substr(at, length));
    at += length;
  }
  return line;
}

FailureCause FailureCause::tool(std::string_view source, std::string_view outcome) {
  return {Origin::tool, oneLine(source), oneLine(outcome)};
}

FailureCause FailureCause::library(std::string_view source, std::string_view message) {
  return {Origin::library, oneLine(source), oneLine(message)};
}

// A tool's outcome reads on from its name as a sentence, while a library's message is set off by a
// colon.
std::string FailureCause::text() const { return source + (origin == Origin::tool ? " " : ": ") + what; }

PhotoProcessingError::PhotoProcessingError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

PhotoProcessingError PhotoProcessingError::withCause(std::optional<FailureCause> cause) const& {
  PhotoProcessingError copy = *this;
  // The std::move selects the rvalue overload below; without it this function would call itself
  // endlessly.
  return std::move(copy).withCause(std::move(cause));
}

PhotoProcessingError PhotoProcessingError::withCause(std::optional<FailureCause> cause) && {
  // An absent cause leaves one attached earlier in place instead of clearing it.
  if (cause) cause_ = std::move(cause);
  return std::move(*this);
}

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

PhotoProcessingError PhotoProcessingError::inUse() {
  return {Kind::inUse, "Another program has this photo open for writing. It was left untouched."};
}

PhotoProcessingError PhotoProcessingError::toolTimedOut() {
  return {Kind::toolTimedOut, "A compression tool stopped responding and was ended. The original is untouched."};
}

std::string describeError(const std::exception& error) {
  if (const auto* photoError = dynamic_cast<const PhotoProcessingError*>(&error)) return photoError->errorDescription();
  const auto* systemError = dynamic_cast<const std::system_error*>(&error);
  // Running out of memory can arrive as bad_alloc or as a system_error; both get the same text.
  // Comparing with std::errc matches the portable condition, not one platform's code.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr ||
      (systemError != nullptr && systemError->code() == std::errc::not_enough_memory)) {
    return PhotoProcessingError::outOfMemory().errorDescription();
  }
  return error.what();
}

std::optional<std::string> describeCause(const std::exception& error) {
  const auto* photoError = dynamic_cast<const PhotoProcessingError*>(&error);
  // Other exception types have no cause to give, so the caller is left with the message alone.
  if (photoError == nullptr || !photoError->cause()) return std::nullopt;
  return photoError->cause()->text();
}

}  // namespace orbisk
