#pragma once

#include <cstdint>
#include <cstddef>
#include <map>
#include <string>
#include <variant>

namespace orbisk::Launcher {

// One value of a command-line mode's JSON object: null, text, integer or floating-point number.
using JSONValue = std::variant<std::nullptr_t, std::string, int64_t, double>;
// The object a mode prints; keys are written in ascending byte order.
using JSONObject = std::map<std::string, JSONValue>;

// The object as compact JSON text (no blanks, no line break): keys sorted by their bytes, texts
// in UTF-8 with '"', '\' and '/' escaped ("\/"), control characters escaped, and every ill-formed
// UTF-8 sequence (file names on Linux are any bytes) replaced by U+FFFD, one per maximal ill-formed
// subpart. Integers in decimal; floating-point numbers in their shortest form that reads back
// exactly; a non-finite number, which JSON cannot hold, as null.
std::string jsonText(const JSONObject& object);

// Writes jsonText(object) and one newline to standard output and flushes it. False when standard
// output refused the text.
bool emit(const JSONObject& object);

}  // namespace orbisk::Launcher
