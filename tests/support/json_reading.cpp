/*
 * Picks single values out of JSON text by regular expression; the key goes into the pattern
 * unescaped, and the first match wins.
 */
#include "support/json_reading.h"

#include <regex>

namespace orbisk::testing {

std::string escapedSlashes(const std::string& text) { return std::regex_replace(text, std::regex("/"), "\\/"); }

std::string textValue(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\":\"([^\"]*)\""))) return "<missing>";
  return match[1];
}

long long integerValue(const std::string& json, const std::string& key) {
  std::smatch match;
  // A comma or brace must follow the digits, so 1.5 does not match and gives -1.
  if (!std::regex_search(json, match, std::regex("\"" + key + "\":(-?[0-9]+)[,}]"))) return -1;
  return std::stoll(match[1]);
}

}  // namespace orbisk::testing
