#include "base/json_value.h"

#include <cstdint>

namespace nv::base {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  Error run(JsonValue& out) {
    skip_space();
    if (Error e = value(out, 0)) return e;
    skip_space();
    if (pos_ != in_.size()) return fail("after top-level value");
    return {};
  }

 private:
  Error fail(const char* context) {
    if (pos_ >= in_.size()) return new_error("json: unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    std::string shown = c >= 0x20 && c < 0x7F ? std::string("'") + static_cast<char>(c) + "'"
                                               : format("byte 0x%02x", {static_cast<unsigned>(c)});
    return errorf("json: invalid character %s %s at offset %d", {shown, context, static_cast<unsigned long long>(pos_)});
  }

  void skip_space() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Error value(JsonValue& out, int depth) {
    out.begin = pos_;
    if (pos_ >= in_.size()) return fail("looking for beginning of value");
    char c = in_[pos_];
    Error e;
    switch (c) {
      case '{': e = object(out, depth); break;
      case '[': e = array(out, depth); break;
      case '"':
        out.kind = JsonValue::Kind::String;
        e = string(out.text);
        break;
      case 't':
        if (!literal("true")) return fail("in literal true");
        out.kind = JsonValue::Kind::True;
        break;
      case 'f':
        if (!literal("false")) return fail("in literal false");
        out.kind = JsonValue::Kind::False;
        break;
      case 'n':
        if (!literal("null")) return fail("in literal null");
        out.kind = JsonValue::Kind::Null;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          e = number(out);
        } else {
          return fail("looking for beginning of value");
        }
    }
    out.end = pos_;
    return e;
  }

  bool digit() const { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; }

  Error number(JsonValue& out) {
    size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (!digit()) return fail("in numeric literal");
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digit()) return fail("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) return fail("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    out.kind = JsonValue::Kind::Number;
    out.text.assign(in_.substr(start, pos_ - start));
    return {};
  }

  static void put_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(uint32_t& v) {
    if (pos_ + 4 > in_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = in_[pos_ + static_cast<size_t>(i)];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    pos_ += 4;
    return true;
  }

  // Length of a valid UTF-8 sequence at pos_, or 0.
  size_t utf8_len() const {
    auto b = [&](size_t k) { return static_cast<unsigned char>(in_[pos_ + k]); };
    unsigned char c = b(0);
    size_t len;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return 0;
    if (pos_ + len > in_.size()) return 0;
    for (size_t k = 1; k < len; ++k)
      if ((b(k) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return len;
  }

  Error string(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    for (;;) {
      size_t run = pos_;
      while (pos_ < in_.size()) {
        unsigned char c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(in_.substr(run, pos_ - run));
      if (pos_ >= in_.size()) return fail("in string literal");
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return fail("in string literal");
      if (c >= 0x80) {
        size_t len = utf8_len();
        if (len == 0) return fail("in string literal (not UTF-8)");
        out.append(in_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      ++pos_;  // backslash
      if (pos_ >= in_.size()) return fail("in string escape code");
      char e = in_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return fail("in \\u hexadecimal character escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return fail("in \\u escape (unpaired surrogate)");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("in \\u escape (unpaired surrogate)");
          }
          put_utf8(out, cp);
          break;
        }
        default:
          --pos_;
          return fail("in string escape code");
      }
    }
  }

  Error array(JsonValue& out, int depth) {
    if (depth >= kJsonMaxDepth) return errorf("json: nesting deeper than %d levels", {kJsonMaxDepth});
    out.kind = JsonValue::Kind::Array;
    ++pos_;
    skip_space();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      out.items.emplace_back();
      if (Error e = value(out.items.back(), depth + 1)) return e;
      skip_space();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return fail("after array element");
    }
  }

  Error object(JsonValue& out, int depth) {
    if (depth >= kJsonMaxDepth) return errorf("json: nesting deeper than %d levels", {kJsonMaxDepth});
    out.kind = JsonValue::Kind::Object;
    ++pos_;
    skip_space();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (pos_ >= in_.size() || in_[pos_] != '"') return fail("looking for beginning of object key string");
      out.keys.emplace_back();
      if (Error e = string(out.keys.back())) return e;
      skip_space();
      if (pos_ >= in_.size() || in_[pos_] != ':') return fail("after object key");
      ++pos_;
      skip_space();
      out.items.emplace_back();
      if (Error e = value(out.items.back(), depth + 1)) return e;
      skip_space();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return fail("after object key:value pair");
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  for (size_t i = keys.size(); i-- > 0;)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

Result<JsonValue> parse_json(std::string_view text) {
  JsonValue out;
  if (Error e = Parser(text).run(out)) return e;
  return out;
}

const char* json_kind_name(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::False:
    case JsonValue::Kind::True: return "bool";
    case JsonValue::Kind::Number: return "number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
  }
  return "value";
}

}  // namespace nv::base
