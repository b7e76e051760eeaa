#include "nvpolicy/strict_json.h"

namespace nv::nvpolicy::strict {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Brackets are balanced outside strings and a scalar runs to the next delimiter; this
// only finds where a second value would begin.
size_t first_value_end(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && space(text[i])) ++i;
  if (i == text.size()) return i;
  if (text[i] != '{' && text[i] != '[' && text[i] != '"') {
    while (i < text.size() && !space(text[i]) && std::string_view(",:{}[]\"").find(text[i]) == std::string_view::npos)
      ++i;
    return i;
  }
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
  }
  return text.size();
}

namespace {

base::Error no_duplicates(const base::JsonValue& v) {
  if (v.kind == base::JsonValue::Kind::Object) {
    for (size_t i = 0; i < v.keys.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (v.keys[i] == v.keys[j]) return base::new_error("duplicate JSON key");
  }
  for (const base::JsonValue& item : v.items)
    if (base::Error e = no_duplicates(item)) return e;
  return {};
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

base::Error wrap(const base::Error& e) { return base::errorf("invalid compiler JSON: %w", {e}); }

base::Error mismatch(const base::JsonValue& v, const std::string& path, std::string_view type) {
  return base::errorf("json: cannot unmarshal %s into field %s of type %s",
                      {base::json_kind_name(v.kind), path.empty() ? std::string("(root)") : path, type});
}

base::Result<base::JsonValue> parse_answer(std::string_view answer) {
  size_t end = first_value_end(answer);
  auto parsed = base::parse_json(answer.substr(0, end));
  if (!parsed) return wrap(parsed.error());
  if (base::Error e = no_duplicates(*parsed)) return wrap(e);
  for (size_t i = end; i < answer.size(); ++i)
    if (!space(answer[i])) return base::new_error("additional compiler JSON data");
  return parsed;
}

bool fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool base64_decode(std::string_view text, std::string& out) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return false;
      v[k] = base64_value(c);
      if (v[k] < 0) return false;
    }
    uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    bytes += static_cast<char>(n >> 16);
    if (pad < 2) bytes += static_cast<char>(n >> 8 & 0xff);
    if (pad < 1) bytes += static_cast<char>(n & 0xff);
    // Bits below the last whole byte must be zero, so each byte string has one form.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xf))) return false;
  }
  out = std::move(bytes);
  return true;
}

bool rfc3339(std::string_view s) {
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2))
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2) && s[i + 3] == ':' &&
         digits(s, i + 4, 2);
}

}  // namespace nv::nvpolicy::strict
