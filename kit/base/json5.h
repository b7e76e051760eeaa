#pragma once

// A JSON5 1.0 reader (comments, trailing commas, single-quoted strings, unquoted ES5.1
// identifier names, hexadecimal numbers, leading or trailing decimal points, +/- Infinity and
// NaN, line continuations) and typed decoding over its values that names the failing member
// path. Plain C++ over bytes; refused beyond the grammar: invalid UTF-8, escapes that leave a
// lone surrogate, and nesting deeper than 1000 arrays and objects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kit::json5 {

struct Value;

struct Number {
    double value = 0;
    // The exact value of an integer token (decimal or hexadecimal) that fits in 64 bits.
    std::optional<std::int64_t> integer;
    friend bool operator==(const Number &, const Number &) = default;
};

// Members in the order their names first appear; a repeated name keeps its first place and
// takes the last value, as the reference parser does.
struct Object {
    std::vector<std::pair<std::string, Value>> members;

    // Declared here and defined after Value, which must be complete first.
    Object();
    Object(const Object &);
    Object(Object &&) noexcept;
    Object &operator=(const Object &);
    Object &operator=(Object &&) noexcept;
    ~Object();

    const Value *find(std::string_view name) const;
    friend bool operator==(const Object &, const Object &);
};

using Array = std::vector<Value>;

struct Value {
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data;

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(data); }
    const bool *boolean() const { return std::get_if<bool>(&data); }
    const Number *number() const { return std::get_if<Number>(&data); }
    const std::string *string() const { return std::get_if<std::string>(&data); }
    const Array *array() const { return std::get_if<Array>(&data); }
    const Object *object() const { return std::get_if<Object>(&data); }

    friend bool operator==(const Value &, const Value &) = default;
};

inline Object::Object() = default;
inline Object::Object(const Object &) = default;
inline Object::Object(Object &&) noexcept = default;
inline Object &Object::operator=(const Object &) = default;
inline Object &Object::operator=(Object &&) noexcept = default;
inline Object::~Object() = default;
inline bool operator==(const Object &a, const Object &b) { return a.members == b.members; }

class ParseError : public Error {
public:
    ParseError(const std::string &message, std::size_t line, std::size_t column);
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::size_t line_;
    std::size_t column_;
};

inline constexpr std::size_t maximumDepth = 1000;

// strict: RFC 8259 only, for engine answers: no comments, trailing commas, single quotes, bare
// names, hexadecimal, NaN/Infinity, leading "+" or "." or trailing ".", and no raw control
// character or JSON5-only escape in a string. The depth cap and the UTF-8 refusals hold in both.
enum class Syntax { json5, strict };

// The one value the text holds, or a ParseError naming the line and column of the fault.
Value parse(std::string_view text, Syntax syntax = Syntax::json5);

class DecodeError : public Error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
    DecodeError(Kind kind, std::vector<std::string> codingPath, const std::string &message);
    Kind kind() const { return kind_; }
    // Member names from the top of the document; array elements as "Index N".
    const std::vector<std::string> &codingPath() const { return codingPath_; }

private:
    Kind kind_;
    std::vector<std::string> codingPath_;
};

// A view of one value and the member path that leads to it. Failures are DecodeErrors with
// that path: a value of another type is a type mismatch, a number that does not fit the asked
// integer (not whole, not finite, out of range) is corrupt, a missing required member is not found.
class Decoder {
public:
    explicit Decoder(const Value &value, std::vector<std::string> codingPath = {})
        : value_(&value), path_(std::move(codingPath)) {}

    const Value &value() const { return *value_; }
    const std::vector<std::string> &codingPath() const { return path_; }
    bool isNull() const { return value_->isNull(); }

    bool decodeBool() const;
    std::string decodeString() const;
    double decodeDouble() const;
    std::int64_t decodeInt64() const;
    std::uint32_t decodeUInt32() const;

    // Requires an object. A missing member is nothing; so is null (an optional member).
    std::optional<Decoder> member(std::string_view name) const;
    Decoder requiredMember(std::string_view name) const;
    // Requires an array.
    std::vector<Decoder> elements() const;

    template <class Read>
    auto decodeIfPresent(std::string_view name, Read read) const -> std::optional<decltype(read(*this))> {
        if (auto m = member(name)) return read(*m);
        return std::nullopt;
    }

private:
    [[noreturn]] void mismatch(const char *expected) const;
    std::int64_t integerIn(std::int64_t low, std::int64_t high, const char *type) const;
    const Object &object() const;

    const Value *value_;
    std::vector<std::string> path_;
};

} // namespace kit::json5
