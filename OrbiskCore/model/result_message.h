#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbisk {

// Between the parts of a result message: "Smart compression · EXIF metadata left out (too large
// for JPEG)", "Noise reduction 40% · Sharpening 25%".
inline constexpr std::string_view kMessageSeparator = " \u00b7 ";

// `message` followed by the separator and `part`; `part` alone when `message` is still empty.
inline void appendPart(std::string& message, std::string_view part) {
  if (!message.empty()) message += kMessageSeparator;
  message += part;
}

// appendPart for a note that may be absent.
inline void appendNote(std::string& message, const std::optional<std::string>& note) {
  if (note) appendPart(message, *note);
}

}  // namespace orbisk
