/*
 * Writes and reads one-line flat JSON objects. JsonString escapes text byte by byte.
 * ParseJsonObject runs a Parser whose position i_ only moves forward: Object calls String for each
 * key and Value for each value, and Space skips whitespace between them. Any syntax it does not
 * accept makes the whole parse return nothing, never a partial map.
 */
#include "util/json_line.h"

#include <cstdint>
#include <cstdio>

namespace wick {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<std::map<std::string, JsonValue>> Object() {
    std::map<std::string, JsonValue> members;
    Space();
    if (!Take('{')) {
      return std::nullopt;
    }
    Space();
    // An empty object "{}" skips the member loop and yields an empty map.
    if (!Take('}')) {
      for (;;) {
        std::string key;
        JsonValue value;
        Space();
        if (!String(key)) {
          return std::nullopt;
        }
        Space();
        if (!Take(':') || !Value(value)) {
          return std::nullopt;
        }
        // A repeated key keeps its last value.
        members[key] = std::move(value);
        Space();
        if (Take('}')) {
          break;
        }
        if (!Take(',')) {
          return std::nullopt;
        }
      }
    }
    Space();
    // Only whitespace may follow the closing brace; anything else, such as a second object, fails
    // the line.
    if (i_ != s_.size()) {
      return std::nullopt;
    }
    return members;
  }

 private:
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (s_.substr(i_, word.size()) == word) {
      i_ += word.size();
      return true;
    }
    return false;
  }
  void Space() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) {
      ++i_;
    }
  }
  // Literals are matched by prefix, so "nullx" reads as null and the trailing x then fails the
  // object where a comma or brace is expected.
  bool Value(JsonValue& v) {
    Space();
    if (i_ < s_.size() && s_[i_] == '"') {
      v.kind = JsonValue::kString;
      return String(v.text);
    }
    if (Word("null")) {
      v.kind = JsonValue::kNull;
      return true;
    }
    if (Word("true")) {
      v.kind = JsonValue::kBool;
      v.number = 1;
      return true;
    }
    if (Word("false")) {
      v.kind = JsonValue::kBool;
      v.number = 0;
      return true;
    }
    return Number(v);
  }
  // Only an optional minus and decimal digits are read, so a fraction or exponent leaves its '.'
  // or 'e' unread and the object then fails. The check before each digit fails the number before n
  // * 10 + 9 could pass INT64_MAX.
  bool Number(JsonValue& v) {
    bool negative = Take('-');
    size_t start = i_;
    int64_t n = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (n > (INT64_MAX - 9) / 10) {
        return false;
      }
      n = n * 10 + (s_[i_++] - '0');
    }
    if (i_ == start) {
      return false;
    }
    v.kind = JsonValue::kNumber;
    v.number = negative ? -n : n;
    return true;
  }
  // Reads exactly four hex digits of either case into code. It fails if fewer than four characters
  // remain or one of them is not a hex digit.
  bool Hex4(uint32_t& code) {
    if (i_ + 4 > s_.size()) {
      return false;
    }
    code = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  // Encodes a code point as one to four UTF-8 bytes; for example 0xE9 becomes 0xC3 0xA9.
  static void Utf8(uint32_t code, std::string& out) {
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
  bool String(std::string& out) {
    if (!Take('"')) {
      return false;
    }
    out.clear();
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') {
        return true;
      }
      // Raw control characters inside a string are refused; they must arrive escaped.
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) {
        return false;
      }
      switch (char e = s_[i_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t code;
          if (!Hex4(code)) {
            return false;
          }
          // A character past the first 64 Ki comes as a pair of surrogates.
          if (code >= 0xD800 && code < 0xDC00) {
            uint32_t low;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8(code, out);
          break;
        }
        default:
          return false;
      }
    }
    // Reaching the end without a closing quote fails, as it does for a torn line.
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::map<std::string, JsonValue>> ParseJsonObject(std::string_view text) {
  return Parser(text).Object();
}

}  // namespace wick
