#pragma once

#include <string>

namespace orbisk::testing {

// Small readers for the one-line JSON objects the command-line modes print (flat objects, texts
// without escaped quotes), enough for golden tests.
std::string escapedSlashes(const std::string& text);
// The text value of `key`, or "<missing>".
std::string textValue(const std::string& json, const std::string& key);
// The integer value of `key`, or -1.
long long integerValue(const std::string& json, const std::string& key);

}  // namespace orbisk::testing
