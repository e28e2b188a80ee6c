/*
 * Turns JSON text into a JSONValue tree and a tree back into text. Reading is recursive descent
 * over a borrowed view: one shared cursor moves forward, a parse method starts on the first
 * character of its item and on success leaves the cursor just past it, and an empty optional
 * carries a failure up through the callers. Writing walks the tree recursively and appends to one
 * string. wellFormedUTF8Length vets unescaped text on the way in; appendString quotes it on the
 * way out.
 */
#include "OrbiskCore/settings/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace orbisk::JSON {
namespace {

// Holds a view, not a copy, so the text must outlive the parser. pos_ never passes text_.size(),
// which substr and parseHex4 rely on.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JSONValue> document() {
    skipSpace();
    auto value = parseValue(0);
    skipSpace();
    // A good value is not enough: leftover text, as in "1 2", makes the whole document invalid.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Moves the cursor only on a full match. substr clips at the end of the text, so a cut-off "tru"
  // simply compares unequal.
  bool consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JSONValue> parseValue(int depth) {
    if (atEnd()) return std::nullopt;
    switch (peek()) {
      case '{':
        // depth counts the containers already open around this value. The 64th nested bracket
        // arrives with depth 63 and is accepted; the 65th arrives with 64 and is refused before
        // recursing further.
        return depth >= kMaxDepth ? std::nullopt : parseObject(depth + 1);
      case '[':
        return depth >= kMaxDepth ? std::nullopt : parseArray(depth + 1);
      case '"': {
        auto text = parseString();
        if (!text) return std::nullopt;
        return JSONValue(std::move(*text));
      }
      case 't':
        return consume("true") ? std::optional<JSONValue>(true) : std::nullopt;
      case 'f':
        return consume("false") ? std::optional<JSONValue>(false) : std::nullopt;
      case 'n':
        return consume("null") ? std::optional<JSONValue>(nullptr) : std::nullopt;
      default:
        return parseNumber();
    }
  }

  std::optional<JSONValue> parseObject(int depth) {
    ++pos_;  // '{'
    JSONValue::Object object;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return std::optional<JSONValue>(std::in_place, std::move(object));
    }
    while (true) {
      skipSpace();
      // The loop also returns here after a comma, so {"a":1,} fails: the next character is '}' and
      // not a quote.
      if (atEnd() || peek() != '"') return std::nullopt;
      auto key = parseString();
      if (!key) return std::nullopt;
      skipSpace();
      if (atEnd() || peek() != ':') return std::nullopt;
      ++pos_;
      skipSpace();
      auto value = parseValue(depth);
      if (!value) return std::nullopt;
      // A repeated key keeps its last value, as most readers do.
      object.insert_or_assign(std::move(*key), std::move(*value));
      skipSpace();
      if (atEnd()) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return std::nullopt;
      ++pos_;
      return std::optional<JSONValue>(std::in_place, std::move(object));
    }
  }

  std::optional<JSONValue> parseArray(int depth) {
    ++pos_;  // '['
    JSONValue::Array array;
    skipSpace();
    // The empty list is settled before the loop because the loop demands a value each time round,
    // which also refuses "[1,]".
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return std::optional<JSONValue>(std::in_place, std::move(array));
    }
    while (true) {
      skipSpace();
      auto value = parseValue(depth);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
      skipSpace();
      if (atEnd()) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return std::nullopt;
      ++pos_;
      return std::optional<JSONValue>(std::in_place, std::move(array));
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Walks the JSON number grammar first and converts only the span it accepted, because from_chars
  // alone would also take spellings JSON forbids, such as "inf" or "1.".
  std::optional<JSONValue> parseNumber() {
    const size_t start = pos_;
    if (!atEnd() && peek() == '-') ++pos_;
    if (atEnd() || !isDigit(peek())) return std::nullopt;
    // A leading zero stands alone: for "012" the cursor stops after the 0, and the caller then
    // fails on the 1.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) return std::nullopt;
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isDigit(peek())) return std::nullopt;
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
      // Overflow reads as infinity and underflow as zero, like other JSON readers.
      const bool negative = *first == '-';
      bool tiny = false;
      for (const char* p = first; p < last; ++p) {
        if (*p == 'e' || *p == 'E') {
          tiny = p + 1 < last && p[1] == '-';
          break;
        }
      }
      value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (error != std::errc() || end != last) {
      return std::nullopt;
    }
    return JSONValue(value);
  }

  // Cuts the code point into six-bit groups, with the lead byte marking the length. U+00E9 takes
  // two bytes: 0xC0 | 3 gives C3, 0x80 | 0x29 gives A9. Surrogates must not be passed; parseString
  // joins or refuses them first.
  static void appendUTF8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Needs exactly four hex digits. The subtraction cannot wrap, since pos_ is at most the size. A
  // bad digit leaves the cursor midway, which is harmless because the whole parse then fails.
  std::optional<uint32_t> parseHex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return code;
  }

  std::optional<std::string> parseString() {
    ++pos_;  // '"'
    std::string out;
    while (true) {
      if (atEnd()) return std::nullopt;
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters. Raw tabs and line breaks are refused; they must come escaped.
      if (static_cast<uint8_t>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        const size_t length = wellFormedUTF8Length(text_.substr(pos_));
        if (length == 0) return std::nullopt;
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      ++pos_;
      if (atEnd()) return std::nullopt;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code = parseHex4();
          if (!code) return std::nullopt;
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!consume("\\u")) return std::nullopt;
            auto low = parseHex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
            return std::nullopt;
          }
          appendUTF8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// indent is the level of the line on which the value starts, so items go one level deeper and the
// closing bracket returns to indent. Commas are written before every item but the first, which
// leaves none trailing.
void writeValue(std::string& out, const JSONValue& value, int indent) {
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  if (value.isNull()) {
    out += "null";
  } else if (value.isBool()) {
    out += value.asBool() ? "true" : "false";
  } else if (value.isNumber()) {
    const double number = value.asNumber();
    // to_chars would spell these "inf" or "nan", which parse refuses. An infinity read from 1e400
    // is thus written back as null.
    if (!std::isfinite(number)) {
      out += "null";
      return;
    }
    char buffer[32];
    // The shortest exact form of a double takes at most 24 characters, so 32 always suffice.
    // to_chars adds no terminator; result.ptr marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
  } else if (value.isString()) {
    appendString(out, value.asString(), Slash::kPlain);
  } else if (value.isArray()) {
    const auto& array = value.asArray();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out += ',';
      newline(indent + 1);
      writeValue(out, array[i], indent + 1);
    }
    newline(indent);
    out += ']';
  } else {
    const auto& object = value.asObject();
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out += ',';
      first = false;
      newline(indent + 1);
      appendString(out, key, Slash::kPlain);
      out += ": ";
      writeValue(out, member, indent + 1);
    }
    newline(indent);
    out += '}';
  }
}

}  // namespace

std::optional<JSONValue> parse(std::string_view text) { return Parser(text).document(); }

std::string write(const JSONValue& value) {
  std::string out;
  writeValue(out, value, 0);
  return out;
}

void appendString(std::string& out, std::string_view text, Slash slash) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += slash == Slash::kEscaped ? "\\/" : "/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<uint8_t>(c) >> 4];
          out += kHex[static_cast<uint8_t>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The first byte fixes the length and the range of the second byte; later bytes may be anything
// from 80 to BF.
size_t wellFormedUTF8Length(std::string_view text, size_t* illFormed) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t low = 0x80;  // allowed range of the second byte
  uint8_t high = 0xBF;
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
    // The lead is a stray continuation byte, C0 or C1 (overlong forms only), or F5 and above.
    if (illFormed) *illFormed = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const bool inRange = i < text.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
    if (!inRange) {
      // i bytes fitted before the break. For E2 82 at the end of the text the loop fails at i = 2,
      // so 2 is reported.
      if (illFormed) *illFormed = i;
      return 0;
    }
  }
  return length;
}

}  // namespace orbisk::JSON
