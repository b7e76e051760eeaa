// The strict reading that every answer of nrc passes before any of its fields is used:
// one JSON value with no repeated key in any object and nothing after it, decoded
// with unknown members refused (member names matched without regard to letter case,
// as the compiler's JSON has always been read), and then every member of every record
// required under its exact name unless the record marks it kOmitEmpty.
//
// Records name their members once with fields(s, f), as in base/json_codec.h.
// std::optional<T> is a member that may be null; std::vector<T> accepts null as an
// empty list, and std::optional<std::vector<T>> keeps null apart from [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_codec.h"
#include "base/json_value.h"

namespace nv::nvpolicy {

// Bytes carried in JSON as one standard base64 string.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A point in time carried as RFC 3339 text; the text is kept as given.
struct Timestamp {
  std::string text;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

namespace strict {

bool base64_decode(std::string_view text, std::string& out);
bool rfc3339(std::string_view text);
bool fold_equal(std::string_view a, std::string_view b);

// Where the first JSON value of text ends (the parser judges whether it is well formed).
size_t first_value_end(std::string_view text);

// Token pass and the one-value rule: the parsed value, or the error the caller returns.
base::Result<base::JsonValue> parse_answer(std::string_view answer);

base::Error wrap(const base::Error& e);
base::Error mismatch(const base::JsonValue& v, const std::string& path, std::string_view type);

template <class T>
base::Error decode(const base::JsonValue& v, T& out, const std::string& path);

template <class T>
base::Error decode_record(const base::JsonValue& v, T& out, const std::string& path) {
  if (v.kind != base::JsonValue::Kind::Object) return mismatch(v, path, T::json_record);
  for (size_t i = 0; i < v.items.size(); ++i) {
    const std::string& key = v.keys[i];
    bool exact = false;
    T::fields(out, [&](std::string_view name, auto&, int = 0) { exact = exact || name == key; });
    bool matched = false;
    base::Error err;
    T::fields(out, [&](std::string_view name, auto& field, int = 0) {
      if (matched || !(exact ? name == key : fold_equal(name, key))) return;
      matched = true;
      err = decode(v.items[i], field, path.empty() ? std::string(name) : path + "." + std::string(name));
    });
    if (err) return err;
    if (!matched) return base::errorf("json: unknown field %q", {key});
  }
  return {};
}

template <class T>
base::Error decode(const base::JsonValue& v, T& out, const std::string& path) {
  using K = base::JsonValue::Kind;
  if constexpr (std::is_same_v<T, base::RawJson>) {
    return {};
  } else if constexpr (base::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (base::Error e = decode(v, inner, path)) return e;
    out = std::move(inner);
    return {};
  } else {
    if (v.is_null()) {
      if constexpr (base::is_vector<T>::value) out.clear();
      if constexpr (std::is_same_v<T, Bytes>) out.data.clear();
      return {};
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.kind != K::String) return mismatch(v, path, "string");
      out = v.text;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (v.kind != K::True && v.kind != K::False) return mismatch(v, path, "bool");
      out = v.kind == K::True;
    } else if constexpr (std::is_integral_v<T>) {
      if (v.kind != K::Number) return mismatch(v, path, base::json_type_name<T>());
      T n{};
      auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
      if (ec != std::errc() || end != v.text.data() + v.text.size())
        return base::errorf("json: cannot unmarshal number %s into field %s of type %s",
                            {v.text, path, base::json_type_name<T>()});
      out = n;
    } else if constexpr (std::is_same_v<T, Bytes>) {
      if (v.kind != K::String) return mismatch(v, path, "[]uint8");
      if (!base64_decode(v.text, out.data)) return base::new_error("illegal base64 data");
    } else if constexpr (std::is_same_v<T, Timestamp>) {
      if (v.kind != K::String || !rfc3339(v.text))
        return base::errorf("parsing time %s as RFC 3339 failed", {v.kind == K::String ? v.text : "non-string"});
      out.text = v.text;
    } else if constexpr (base::is_vector<T>::value) {
      if (v.kind != K::Array) return mismatch(v, path, base::json_type_name<T>());
      T list(v.items.size());
      for (size_t i = 0; i < v.items.size(); ++i)
        if (base::Error e = decode(v.items[i], list[i], path)) return e;
      out = std::move(list);
    } else if constexpr (base::JsonRecord<T>) {
      return decode_record(v, out, path);
    } else {
      static_assert(sizeof(T) == 0, "no strict JSON form for this type");
    }
    return {};
  }
}

template <class T>
base::Error requireFields(const base::JsonValue& v) {
  if constexpr (std::is_same_v<T, base::RawJson>) {
    return {};
  } else if constexpr (base::is_optional<T>::value) {
    if (v.is_null()) return {};
    return requireFields<typename T::value_type>(v);
  } else {
    if (!base::is_vector<T>::value && !std::is_same_v<T, Bytes> && v.is_null())
      return base::new_error("null compiler scalar or object");
    if constexpr (std::is_same_v<T, Timestamp>) {
      return {};
    } else if constexpr (std::is_same_v<T, Bytes>) {
      if (v.kind != base::JsonValue::Kind::String) return base::new_error("compiler bytes must be base64 string");
      return {};
    } else if constexpr (base::is_vector<T>::value) {
      if (v.is_null()) return {};
      if (v.kind != base::JsonValue::Kind::Array) return base::new_error("compiler list must be a JSON array");
      for (const base::JsonValue& item : v.items)
        if (base::Error e = requireFields<typename T::value_type>(item)) return e;
      return {};
    } else if constexpr (base::JsonRecord<T>) {
      if (v.kind != base::JsonValue::Kind::Object) return base::new_error("missing compiler JSON object");
      T probe{};
      base::Error err;
      T::fields(probe, [&](std::string_view name, auto& field, int flags = 0) {
        if (err) return;
        const base::JsonValue* member = v.find(name);
        if (member) {
          err = requireFields<std::remove_reference_t<decltype(field)>>(*member);
        } else if (!(flags & base::kOmitEmpty)) {
          err = base::errorf("missing compiler JSON field %s", {name});
        }
      });
      if (err) return err;
      for (const std::string& key : v.keys) {
        bool known = false;
        T::fields(probe, [&](std::string_view name, auto&, int = 0) { known = known || name == key; });
        if (!known) return base::errorf("unknown compiler JSON field %s", {key});
      }
      return {};
    } else {
      return {};
    }
  }
}

}  // namespace strict

// Reads one answer of nrc into out by the rules above.
template <class T>
base::Error decodeCompiler(std::string_view answer, T& out) {
  auto parsed = strict::parse_answer(answer);
  if (!parsed) return parsed.error();
  if (base::Error e = strict::decode(*parsed, out, "")) return strict::wrap(e);
  return strict::requireFields<T>(*parsed);
}

}  // namespace nv::nvpolicy
