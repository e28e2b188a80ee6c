#include "Orbisk/cli/json_writer.h"

#include "OrbiskCore/settings/json_value.h"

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

// `text` with every ill-formed UTF-8 subpart replaced by U+FFFD.
std::string repairedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t skip = 0;
    const size_t length = JSON::wellFormedUTF8Length(text.substr(i), &skip);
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

template <typename Number>
void appendNumber(std::string& out, Number value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
  (void)error;  // 32 characters hold every int64 and the shortest form of every double
}

void appendValue(std::string& out, const JSONValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    JSON::appendString(out, repairedUTF8(*text), JSON::Slash::kEscaped);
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
    JSON::appendString(out, members[i].first, JSON::Slash::kEscaped);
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
