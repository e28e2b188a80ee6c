/*
 * Pins down which texts the JSON reader accepts and how the writer renders values. The table tests
 * validity alone; the later tests cover the depth limit, numbers beyond the range of a double, and
 * a full write and read under another locale. The last one checks string escaping by itself,
 * appending to text that already exists.
 */
#include "OrbiskCore/settings/json_value.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace orbisk {
namespace {

struct ParseCase {
  const char* text;
  bool valid;
};

class JSONParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JSONParseTest, AcceptsExactlyValidJSON) {
  EXPECT_EQ(JSON::parse(GetParam().text).has_value(), GetParam().valid) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, JSONParseTest,
                         ::testing::Values(ParseCase{"{}", true}, ParseCase{" {\"a\": [1, -2.5e3, true, null]} \n", true},
                                           ParseCase{"\"\\u00e9\\ud83d\\ude00\"", true}, ParseCase{"0", true},
                                           ParseCase{"", false}, ParseCase{"{", false}, ParseCase{"{\"a\":1,}", false},
                                           ParseCase{"[1,]", false}, ParseCase{"01", false}, ParseCase{"1.", false},
                                           ParseCase{"NaN", false}, ParseCase{"Infinity", false},
                                           ParseCase{"'a'", false}, ParseCase{"{\"a\":1} x", false},
                                           ParseCase{"\"\\ud83d\"", false}, ParseCase{"\"a\nb\"", false},
                                           ParseCase{"\"\xC3\x28\"", false}, ParseCase{"\"\xED\xA0\x80\"", false},
                                           ParseCase{"tru", false}, ParseCase{"{\"a\" 1}", false}));

TEST(JSONTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep(100000, '[');
  EXPECT_FALSE(JSON::parse(deep).has_value());
  // The limit is inclusive: exactly kMaxDepth nested arrays parse, and one more pair of brackets
  // around them is refused.
  std::string limit = std::string(JSON::kMaxDepth, '[') + std::string(JSON::kMaxDepth, ']');
  EXPECT_TRUE(JSON::parse(limit).has_value());
  limit = "[" + limit + "]";
  EXPECT_FALSE(JSON::parse(limit).has_value());
}

TEST(JSONTest, HugeNumbersReadAsInfinityAndAreWrittenAsNull) {
  const auto huge = JSON::parse("1e999");
  ASSERT_TRUE(huge && huge->isNumber());
  EXPECT_TRUE(std::isinf(huge->asNumber()));
  // JSON has no notation for infinity, so null keeps the output parseable; the number itself is
  // lost.
  EXPECT_EQ(JSON::write(*huge), "null");
  const auto tiny = JSON::parse("-1e-999");
  ASSERT_TRUE(tiny && tiny->isNumber());
  // Too small for a double, so it becomes zero. Negative zero compares equal to 0.0, so either
  // sign passes.
  EXPECT_EQ(tiny->asNumber(), 0.0);
}

TEST(JSONTest, RoundTripKeepsTypesAndTextsUnderAnyLocale) {
  // A decimal comma locale must not change how numbers are read or written.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const JSONValue value(JSONValue::Object{{"b", 0.3},
                                          {"a", JSONValue::Array{true, nullptr, "x\"\\\n\x01/é"}},
                                          {"n", 12345.0},
                                          {"e", JSONValue::Object{}}});
  const std::string text = JSON::write(value);
  EXPECT_NE(text.find("\"b\": 0.3"), std::string::npos) << text;
  // Keys are written in sorted order, although "b" is given first above.
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_NE(text.find(R"("x\"\\\n\u0001/é")"), std::string::npos) << "slashes stay plain in the preferences file";
  const auto back = JSON::parse(text);
  // Restored before the next assertion, which would leave the function on failure and keep the
  // locale for later tests.
  std::setlocale(LC_NUMERIC, previous.c_str());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, value);
}

TEST(JSONTest, AppendStringEscapesSlashesOnlyWhenAsked) {
  const auto written = [](JSON::Slash slash) {
    std::string out = "x";  // appends, keeping what is there
    JSON::appendString(out, "/a/b\"", slash);
    return out;
  };
  EXPECT_EQ(written(JSON::Slash::kPlain), R"(x"/a/b\"")");
  EXPECT_EQ(written(JSON::Slash::kEscaped), R"(x"\/a\/b\"")");
}

}  // namespace
}  // namespace orbisk
