// One flat JSON object per line, for records that other programs read: strings escaped as JSON
// asks (quotes, backslash, control characters; UTF-8 passed through as it is), and a reader for
// such objects (strings, integers, null, true and false; no nesting).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wick {

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

struct JsonValue {
  enum Kind { kNull, kString, kNumber, kBool };
  Kind kind = kNull;
  std::string text;    // a string's value, unescaped
  int64_t number = 0;  // a number's or a bool's value
};

// The members of one flat object; nothing when the text is not one (a torn line, say).
std::optional<std::map<std::string, JsonValue>> ParseJsonObject(std::string_view text);

}  // namespace wick
