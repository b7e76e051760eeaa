// Errors as values: a sentinel keeps its identity through any number of wrapping
// layers, and a caller asks an error whether it wraps a sentinel (is) or an error of
// a given type (as). The formatting verbs follow the usual printf family plus %q
// (quoted text), %v (plain text), %T (a type name given as text) and %w (an error's
// text, kept reachable as a cause).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nv::base {

class Error;

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string message() const = 0;
  virtual std::vector<Error> causes() const;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  explicit operator bool() const { return value_ != nullptr; }
  std::string message() const { return value_ ? value_->message() : std::string(); }
  const ErrorValue* get() const { return value_.get(); }

  // True when this error or any error it wraps is target (by identity).
  bool is(const Error& target) const;

  // The first error of type T met walking this error and what it wraps, depth first.
  template <class T>
  const T* as() const {
    if (!value_) return nullptr;
    if (auto* hit = dynamic_cast<const T*>(value_.get())) return hit;
    for (const Error& cause : value_->causes())
      if (auto* hit = cause.template as<T>()) return hit;
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// A fresh error with its own identity; sentinels are made once and compared by is().
Error new_error(std::string text);

// One formatting argument. Errors format as their text; with %w they are also kept.
class FmtArg {
 public:
  enum class Kind { Text, Signed, Unsigned, Err };
  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const char* s) : kind_(Kind::Text), text_(s) {}
  FmtArg(int v) : kind_(Kind::Signed), signed_(v) {}
  FmtArg(long v) : kind_(Kind::Signed), signed_(v) {}
  FmtArg(long long v) : kind_(Kind::Signed), signed_(v) {}
  FmtArg(unsigned v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FmtArg(unsigned long v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FmtArg(unsigned long long v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Err), error_(e) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  long long as_signed() const { return kind_ == Kind::Unsigned ? static_cast<long long>(unsigned_) : signed_; }
  unsigned long long as_unsigned() const { return kind_ == Kind::Signed ? static_cast<unsigned long long>(signed_) : unsigned_; }
  bool negative() const { return kind_ == Kind::Signed && signed_ < 0; }
  const Error& error() const { return error_; }

 private:
  Kind kind_;
  std::string_view text_;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  Error error_;
};

// Formats like printf with the verbs %s %v %q %T %d %x %o %w and %%, flags "#" and "0"
// and a width (as in %04o and %#04x).
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args);

// An error whose text is format(fmt, args) and which wraps every %w argument.
Error errorf(std::string_view fmt, std::initializer_list<FmtArg> args);

}  // namespace nv::base
