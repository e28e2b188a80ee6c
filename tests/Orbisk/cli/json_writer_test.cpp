/*
 * Passes small objects to jsonText and compares the whole returned string, so escaping, number
 * formatting, key order and the repair of ill-formed UTF-8 are fixed byte for byte. Two
 * parameterized suites each put one value under a constant key, and their tables hold the expected
 * text of that value alone. The plain tests at the end use objects with several keys, where the
 * order of the output matters too.
 */
#include "Orbisk/cli/json_writer.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::Launcher {
namespace {

struct TextCase {
  const char* name;
  std::string value;
  // Includes the surrounding quotes, because the test adds only the key, the colon and the braces.
  std::string written;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class JSONText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JSONText, EscapesAndRepairs) {
  EXPECT_EQ(jsonText({{"k", GetParam().value}}), "{\"k\":" + GetParam().written + "}");
}

// The control-character case gives its length, 4, since a NUL would otherwise end the string
// early; 0x7F is expected to pass unescaped. The number of U+FFFD depends on how far a sequence
// could still have been valid: E2 80 is a good start of three bytes and becomes one, while in ED
// A0 80 the A0 can't follow ED, so each of the three bytes is replaced separately.
INSTANTIATE_TEST_SUITE_P(
    Texts, JSONText,
    ::testing::Values(
        TextCase{"plain", "photo.jpg", R"("photo.jpg")"}, TextCase{"empty", "", R"("")"},
        TextCase{"slashes", "/usr/lib/orbisk/Tools/jpegtran", R"("\/usr\/lib\/orbisk\/Tools\/jpegtran")"},
        TextCase{"quoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        TextCase{"namedControls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        TextCase{"otherControls", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        // Well-formed UTF-8 passes unchanged, up to U+10FFFF.
        TextCase{"utf8", "Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x93\xB7 \xF4\x8F\xBF\xBF",
                 "\"Caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x93\xB7 \xF4\x8F\xBF\xBF\""},
        // One U+FFFD per maximal ill-formed subpart.
        TextCase{"strayContinuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        TextCase{"latin1Name", "caf\xE9.jpg", "\"caf\xEF\xBF\xBD.jpg\""},
        TextCase{"truncatedThree", "a\xE2\x80", "\"a\xEF\xBF\xBD\""},
        TextCase{"truncatedThenAscii", "\xE2\x80z", "\"\xEF\xBF\xBDz\""},
        TextCase{"overlongSlash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        TextCase{"overlongThree", "\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        TextCase{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        TextCase{"aboveUnicode", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        TextCase{"invalidLead", "\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        TextCase{"truncatedFourAtEnd", "\xF0\x9F\x93", "\"\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  const char* name;
  JSONValue value;
  const char* written;
  friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
};

class JSONNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JSONNumber, WritesNumbersAndNull) {
  EXPECT_EQ(jsonText({{"n", GetParam().value}}), std::string("{\"n\":") + GetParam().written + "}");
}

// A whole double loses its fraction (3.0 becomes 3), so a reader can't tell it from an integer.
// JSON has no form for NaN or infinity, hence null for both.
INSTANTIATE_TEST_SUITE_P(
    Values, JSONNumber,
    ::testing::Values(NumberCase{"zero", int64_t{0}, "0"}, NumberCase{"negative", int64_t{-42}, "-42"},
                      NumberCase{"int64Max", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
                      NumberCase{"int64Min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
                      NumberCase{"half", 0.5, "0.5"}, NumberCase{"wholeDouble", 3.0, "3"},
                      NumberCase{"shortestRoundTrip", 0.1, "0.1"}, NumberCase{"sigma", 2.3456789, "2.3456789"},
                      NumberCase{"large", 1e300, "1e+300"}, NumberCase{"small", -2.5e-8, "-2.5e-08"},
                      NumberCase{"null", nullptr, "null"},
                      NumberCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), "null"},
                      NumberCase{"infinity", std::numeric_limits<double>::infinity(), "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sorting the escaped text would swap two keys here: "a/b" is written as a\/b, and the backslash
// (5C) sorts after the '0' (30) of "a0".
TEST(JSONObjectText, CompactWithKeysInByteOrder) {
  const JSONObject object{{"jpegtran", std::string("/t/jpegtran")},
                          {"encoder", std::string("/t/orbisk-encode")},
                          {"Zebra", int64_t{1}},
                          {"\xC3\xA9t\xC3\xA9", 1.5},
                          {"a/b", nullptr},
                          {"a0", nullptr}};
  // Sorted by the keys' own bytes ('/' before '0'), not by their escaped form.
  EXPECT_EQ(jsonText(object),
            "{\"Zebra\":1,\"a\\/b\":null,\"a0\":null,\"encoder\":\"\\/t\\/orbisk-encode\","
            "\"jpegtran\":\"\\/t\\/jpegtran\",\"\xC3\xA9t\xC3\xA9\":1.5}");
  EXPECT_EQ(jsonText({}), "{}");
}

// Repair therefore has to come before sorting; by raw bytes the entry with value 1 would be first.
TEST(JSONObjectText, RepairedKeysAreSortedAsWritten) {
  // A stray 0x80 sorts before "é" (C3 A9), but the U+FFFD (EF BF BD) written for it sorts after.
  EXPECT_EQ(jsonText({{"\x80", int64_t{1}}, {"\xC3\xA9", int64_t{2}}}), "{\"\xC3\xA9\":2,\"\xEF\xBF\xBD\":1}");
}

}  // namespace
}  // namespace orbisk::Launcher
