#include "base/error.h"

#include "base/quote.h"

namespace nv::base {
namespace {

class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorValue {
 public:
  WrapError(std::string text, std::vector<Error> causes) : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string message() const override { return text_; }
  std::vector<Error> causes() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

std::string digits(unsigned long long v, unsigned base) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), hex[v % base]);
    v /= base;
  } while (v != 0);
  return out;
}

std::string format_into(std::string_view fmt, std::initializer_list<FmtArg> args, std::vector<Error>* wrapped) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    ++i;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      continue;
    }
    bool alt = false, zero = false;
    size_t width = 0;
    while (i < fmt.size() && (fmt[i] == '#' || fmt[i] == '0')) {
      (fmt[i] == '#' ? alt : zero) = true;
      ++i;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') width = width * 10 + static_cast<size_t>(fmt[i++] - '0');
    if (i >= fmt.size()) break;
    char verb = fmt[i];
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& arg = *next++;
    std::string piece;
    switch (verb) {
      case 'd':
        if (arg.kind() == FmtArg::Kind::Text) piece = std::string(arg.text());
        else if (arg.negative()) piece = "-" + digits(static_cast<unsigned long long>(-(arg.as_signed() + 1)) + 1, 10);
        else piece = digits(arg.as_unsigned(), 10);
        break;
      case 'x':
      case 'o': {
        std::string body = digits(arg.as_unsigned(), verb == 'x' ? 16 : 8);
        // With the zero flag the width counts digits only and the prefix comes on top.
        if (zero && body.size() < width) body.insert(0, width - body.size(), '0');
        piece = (alt ? (verb == 'x' ? "0x" : "0") : "") + body;
        if (zero) width = 0;
        break;
      }
      case 'q':
        piece = quote(arg.kind() == FmtArg::Kind::Err ? arg.error().message() : std::string(arg.text()));
        break;
      case 'w':
        if (arg.kind() == FmtArg::Kind::Err) {
          piece = arg.error() ? arg.error().message() : "%!w(<nil>)";
          if (wrapped && arg.error()) wrapped->push_back(arg.error());
        } else {
          piece = std::string(arg.text());
        }
        break;
      default:  // s, v, T
        if (arg.kind() == FmtArg::Kind::Err) piece = arg.error() ? arg.error().message() : "<nil>";
        else if (arg.kind() == FmtArg::Kind::Text) piece = std::string(arg.text());
        else piece = arg.negative() ? "-" + digits(static_cast<unsigned long long>(-(arg.as_signed() + 1)) + 1, 10)
                                    : digits(arg.as_unsigned(), 10);
        break;
    }
    if (piece.size() < width) piece.insert(0, width - piece.size(), zero ? '0' : ' ');
    out += piece;
  }
  return out;
}

}  // namespace

std::vector<Error> ErrorValue::causes() const { return {}; }

bool Error::is(const Error& target) const {
  if (!value_ || !target) return false;
  if (value_ == target.value_) return true;
  for (const Error& cause : value_->causes())
    if (cause.is(target)) return true;
  return false;
}

Error new_error(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) { return format_into(fmt, args, nullptr); }

Error errorf(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::vector<Error> wrapped;
  std::string text = format_into(fmt, args, &wrapped);
  if (wrapped.empty()) return new_error(std::move(text));
  return Error(std::make_shared<WrapError>(std::move(text), std::move(wrapped)));
}

}  // namespace nv::base
