#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orbisk {

// One JSON value as the preferences store keeps it: null, boolean, number (64-bit float), text,
// list or object. Objects keep their keys sorted, so a written file is stable from one save to the
// next.
class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool value) : value_(value) {}
  JSONValue(double value) : value_(value) {}
  JSONValue(int value) : value_(static_cast<double>(value)) {}
  JSONValue(std::string value) : value_(std::move(value)) {}
  JSONValue(const char* value) : value_(std::string(value)) {}
  JSONValue(Array value) : value_(std::move(value)) {}
  JSONValue(Object value) : value_(std::move(value)) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isNumber() const { return std::holds_alternative<double>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isArray() const { return std::holds_alternative<Array>(value_); }
  bool isObject() const { return std::holds_alternative<Object>(value_); }

  // The value of the kind asked for; only valid after the matching is...() returned true.
  bool asBool() const { return std::get<bool>(value_); }
  double asNumber() const { return std::get<double>(value_); }
  const std::string& asString() const { return std::get<std::string>(value_); }
  const Array& asArray() const { return std::get<Array>(value_); }
  const Object& asObject() const { return std::get<Object>(value_); }

  friend bool operator==(const JSONValue&, const JSONValue&) = default;

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_;
};

namespace JSON {

// Nesting deeper than this is refused by parse (it guards the parser's stack).
inline constexpr int kMaxDepth = 64;

// Parses one JSON text (RFC 8259: surrounding white space allowed, nothing else after the value).
// Numbers are read independently of the process's locale; a number too large for a double reads
// as infinity. Texts must be valid UTF-8; \u escapes with surrogate pairs are decoded. Nothing when
// the text is not valid JSON or nests deeper than kMaxDepth. Never throws for bad input.
std::optional<JSONValue> parse(std::string_view text);

// The value as JSON text, one object member per line with two-space indentation, keys in byte
// order, numbers in their shortest exact form independently of the locale (a non-finite number,
// which JSON cannot hold, as null), texts in UTF-8 with quotes, backslashes and control characters
// escaped. Ends without a newline.
std::string write(const JSONValue& value);

// How appendString writes a forward slash: as it is, or escaped as "\/" (JSON readers take both
// as "/").
enum class Slash { kPlain, kEscaped };

// Appends `text`, which must be well-formed UTF-8, as a JSON string: in quotes, with '"', '\' and
// control characters escaped ("\n" and the other short forms where JSON has one, else "\u00XX"),
// '/' as `slash` says, and every other byte as it is.
void appendString(std::string& out, std::string_view text, Slash slash);

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of `text`, which must not be
// empty, or 0 when it is ill-formed; then `illFormed`, when given, receives the length of its
// maximal ill-formed subpart (at least 1), the bytes one U+FFFD replaces.
size_t wellFormedUTF8Length(std::string_view text, size_t* illFormed = nullptr);

}  // namespace JSON
}  // namespace orbisk
