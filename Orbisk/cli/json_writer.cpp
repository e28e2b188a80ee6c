#include "Orbisk/cli/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace orbisk::Launcher {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is ill-formed;
// then `skip` is the length of its maximal ill-formed subpart (at least 1).
size_t wellFormedLength(std::string_view text, size_t& skip) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    skip = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const bool inRange = i < text.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
    if (!inRange) {
      skip = i;
      return 0;
    }
  }
  return length;
}

// `text` with every ill-formed UTF-8 subpart replaced by U+FFFD.
std::string repairedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t skip = 0;
    const size_t length = wellFormedLength(text.substr(i), skip);
    if (length == 0) {
      out += kReplacement;
      i += skip;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Appends well-formed UTF-8 `text` as a JSON string.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <typename Number>
void appendNumber(std::string& out, Number value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
  (void)error;  // 32 characters hold every int64 and the shortest form of every double
}

void appendValue(std::string& out, const JSONValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    appendEscaped(out, repairedUTF8(*text));
  } else if (const auto* integer = std::get_if<int64_t>(&value)) {
    appendNumber(out, *integer);
  } else if (const auto* number = std::get_if<double>(&value); number && std::isfinite(*number)) {
    appendNumber(out, *number);
  } else {
    out += "null";
  }
}

}  // namespace

std::string jsonText(const JSONObject& object) {
  // Order by the keys as written, after repair: repairing a key can move it. std::string compares
  // bytes as unsigned, which for UTF-8 is code point order.
  std::vector<std::pair<std::string, const JSONValue*>> members;
  members.reserve(object.size());
  for (const auto& [key, value] : object) members.emplace_back(repairedUTF8(key), &value);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    appendEscaped(out, members[i].first);
    out += ':';
    appendValue(out, *members[i].second);
  }
  out += '}';
  return out;
}

bool emit(const JSONObject& object) {
  const std::string line = jsonText(object) + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return std::fflush(stdout) == 0 && written;
}

}  // namespace orbisk::Launcher
