// Decoding JSON into plain records and encoding them back, with these rules:
// - members a record does not name are ignored, and a missing member leaves its field
//   at its zero value; JSON null leaves a plain field untouched;
// - std::optional<T> is a field that can hold no value (null or absent gives none;
//   none is written as null unless the field is omitted when empty);
// - kOmitEmpty leaves a member out when encoding an empty text, 0, false, an empty
//   list or map, or none;
// - RawJson keeps the member's JSON text byte for byte; ExactNumber keeps a number's
//   literal text;
// - integer fields take only whole numbers in integer syntax ("1.0" and "1e2" fail)
//   that fit the width; any kind mismatch fails the whole decode;
// - member names match exactly.
//
// A record names its members once, for both directions:
//   struct Uptime {
//     static constexpr std::string_view json_record = "Uptime";
//     uint64_t UptimeSeconds = 0;
//     template <class S, class F> static void fields(S& s, F&& f) {
//       f("uptime_seconds", s.UptimeSeconds);
//     }
//   };
// A type with its own form provides decode_json(const JsonValue&, std::string_view raw)
// returning Error, and encode_json() returning its JSON text.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_value.h"

namespace nv::base {

struct RawJson {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

struct ExactNumber {
  std::string text;
  friend bool operator==(const ExactNumber&, const ExactNumber&) = default;
};

inline constexpr int kOmitEmpty = 1;

template <class T>
concept JsonRecord = requires { T::json_record; };

template <class T>
concept JsonCustom = requires(T& t, const T& c, const JsonValue& v, std::string_view raw) {
  { t.decode_json(v, raw) } -> std::same_as<Error>;
  { c.encode_json() } -> std::same_as<std::string>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class T>
std::string json_type_name() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, RawJson>) return "raw JSON";
  else if constexpr (std::is_same_v<T, ExactNumber>) return "number";
  else if constexpr (std::is_integral_v<T>) return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  else if constexpr (is_optional<T>::value) return json_type_name<typename T::value_type>();
  else if constexpr (is_vector<T>::value) return "[]" + json_type_name<typename T::value_type>();
  else if constexpr (is_string_map<T>::value) return "map[string]" + json_type_name<typename T::mapped_type>();
  else if constexpr (JsonRecord<T>) return std::string(T::json_record);
  else return "value";
}

class JsonDecoder {
 public:
  explicit JsonDecoder(std::string_view source) : src_(source) {}

  template <class T>
  Error decode(const JsonValue& v, T& out, const std::string& path) const {
    using K = JsonValue::Kind;
    if constexpr (std::is_same_v<T, RawJson>) {
      out.text.assign(src_.substr(v.begin, v.end - v.begin));
      return {};
    } else if constexpr (JsonCustom<T>) {
      return out.decode_json(v, src_.substr(v.begin, v.end - v.begin));
    } else if constexpr (is_optional<T>::value) {
      if (v.is_null()) {
        out.reset();
        return {};
      }
      typename T::value_type inner{};
      if (Error e = decode(v, inner, path)) return e;
      out = std::move(inner);
      return {};
    } else {
      if (v.is_null()) {
        // A plain field keeps its value; lists and maps become empty.
        if constexpr (is_vector<T>::value || is_string_map<T>::value) out.clear();
        return {};
      }
      if constexpr (std::is_same_v<T, std::string>) {
        if (v.kind != K::String) return mismatch<T>(v, path, false);
        out = v.text;
      } else if constexpr (std::is_same_v<T, bool>) {
        if (v.kind != K::True && v.kind != K::False) return mismatch<T>(v, path, false);
        out = v.kind == K::True;
      } else if constexpr (std::is_same_v<T, ExactNumber>) {
        if (v.kind != K::Number) return mismatch<T>(v, path, false);
        out.text = v.text;
      } else if constexpr (std::is_same_v<T, double>) {
        if (v.kind != K::Number) return mismatch<T>(v, path, false);
        double d = 0;
        auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
        if (ec != std::errc() || end != v.text.data() + v.text.size() || !std::isfinite(d))
          return mismatch<T>(v, path, true);
        out = d;
      } else if constexpr (std::is_integral_v<T>) {
        if (v.kind != K::Number) return mismatch<T>(v, path, false);
        T n{};
        auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
        if (ec != std::errc() || end != v.text.data() + v.text.size()) return mismatch<T>(v, path, true);
        out = n;
      } else if constexpr (is_vector<T>::value) {
        if (v.kind != K::Array) return mismatch<T>(v, path, false);
        T list(v.items.size());
        for (size_t i = 0; i < v.items.size(); ++i)
          if (Error e = decode(v.items[i], list[i], path + "[" + std::to_string(i) + "]")) return e;
        out = std::move(list);
      } else if constexpr (is_string_map<T>::value) {
        if (v.kind != K::Object) return mismatch<T>(v, path, false);
        for (size_t i = 0; i < v.items.size(); ++i) {
          typename T::mapped_type item{};
          if (Error e = decode(v.items[i], item, join(path, v.keys[i]))) return e;
          out[v.keys[i]] = std::move(item);
        }
      } else if constexpr (JsonRecord<T>) {
        if (v.kind != K::Object) return mismatch<T>(v, path, false);
        for (size_t i = 0; i < v.items.size(); ++i) {
          Error err;
          bool matched = false;
          const std::string& key = v.keys[i];
          T::fields(out, [&](std::string_view name, auto& field, int = 0) {
            if (matched || name != key) return;
            matched = true;
            err = decode(v.items[i], field, join(path, key));
          });
          if (err) return err;
        }
      } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
      }
      return {};
    }
  }

 private:
  static std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  template <class T>
  static Error mismatch(const JsonValue& v, const std::string& path, bool show_number) {
    std::string what = json_kind_name(v.kind);
    if (show_number) what += " " + v.text;
    return errorf("json: cannot unmarshal %s into %s of type %s",
                  {what, path.empty() ? std::string("value") : "field " + path, json_type_name<T>()});
  }

  std::string_view src_;
};

// Reads text as one JSON value into out, by the rules above.
template <class T>
Error unmarshal(std::string_view text, T& out) {
  auto parsed = parse_json(text);
  if (!parsed) return parsed.error();
  return JsonDecoder(text).decode(*parsed, out, "");
}

// Writes JSON text. Strings are escaped as RFC 8259 requires, with U+2028 and U+2029
// escaped too and bytes that are not UTF-8 replaced by U+FFFD.
class JsonWriter {
 public:
  void string(std::string_view s);
  void raw(std::string_view json) { out_ += json; }
  void number(double d);
  template <class I>
    requires std::is_integral_v<I>
  void number(I n) {
    out_ += std::to_string(n);
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }
  void put(char c) { out_ += c; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

template <class T>
bool json_empty(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, RawJson> || is_vector<T>::value ||
                is_string_map<T>::value)
    return v.empty();
  else if constexpr (std::is_same_v<T, ExactNumber>) return v.text.empty();
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (is_optional<T>::value) return !v.has_value();
  else return false;
}

template <class T>
void encode_json(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) w.string(v);
  else if constexpr (std::is_same_v<T, bool>) w.boolean(v);
  else if constexpr (std::is_arithmetic_v<T>) w.number(v);
  else if constexpr (std::is_same_v<T, RawJson>) v.empty() ? w.null() : w.raw(v.text);
  else if constexpr (std::is_same_v<T, ExactNumber>) v.text.empty() ? w.raw("0") : w.raw(v.text);
  else if constexpr (JsonCustom<T>) w.raw(v.encode_json());
  else if constexpr (is_optional<T>::value) v ? encode_json(w, *v) : w.null();
  else if constexpr (is_vector<T>::value) {
    w.put('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) w.put(',');
      encode_json(w, v[i]);
    }
    w.put(']');
  } else if constexpr (is_string_map<T>::value) {
    w.put('{');
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) w.put(',');
      first = false;
      w.string(key);
      w.put(':');
      encode_json(w, item);
    }
    w.put('}');
  } else if constexpr (JsonRecord<T>) {
    w.put('{');
    bool first = true;
    T::fields(v, [&](std::string_view name, const auto& field, int flags = 0) {
      if ((flags & kOmitEmpty) && json_empty(field)) return;
      if (!first) w.put(',');
      first = false;
      w.string(name);
      w.put(':');
      encode_json(w, field);
    });
    w.put('}');
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
std::string marshal(const T& v) {
  JsonWriter w;
  encode_json(w, v);
  return w.take();
}

}  // namespace nv::base
