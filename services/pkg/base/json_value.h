// A strict JSON reader (RFC 8259, UTF-8 only) that keeps what a decoder of engine
// answers needs and a tree-building library drops: every value's byte span in the
// input, so raw members can be kept byte for byte, and every number's literal text,
// so numbers are never rounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nv::base {

struct JsonValue {
  enum class Kind : unsigned char { Null, False, True, Number, String, Array, Object };

  Kind kind = Kind::Null;
  std::string text;              // a string's decoded text, or a number's literal
  std::vector<JsonValue> items;  // array elements, or object member values
  std::vector<std::string> keys; // object member names, parallel to items
  size_t begin = 0;              // the value's bytes in the input: [begin, end)
  size_t end = 0;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  // The value of the last member with this exact name (later duplicates win).
  const JsonValue* find(std::string_view key) const;
};

// Deepest nesting of arrays and objects accepted.
inline constexpr int kJsonMaxDepth = 1000;

// Reads exactly one JSON value, with white space around it and nothing else.
Result<JsonValue> parse_json(std::string_view text);

// The JSON kind word of a value, as error messages name it ("string", "number", ...).
const char* json_kind_name(JsonValue::Kind kind);

}  // namespace nv::base
