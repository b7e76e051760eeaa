#include "base/json5.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <unordered_map>

#include "base/utf8_text.h"

namespace kit::json5 {

const Value *Object::find(std::string_view name) const {
    for (const auto &[n, v] : members)
        if (n == name) return &v;
    return nullptr;
}

ParseError::ParseError(const std::string &message, std::size_t line, std::size_t column)
    : Error("JSON5: " + message + " at " + std::to_string(line) + ":" + std::to_string(column)), line_(line),
      column_(column) {}

namespace {

bool isLineTerminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool isWhiteSpace(char32_t c) {
    switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0xA0: case 0x2028: case 0x2029: case 0xFEFF:
        return true;
    default:
        return c > 0x7F && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    }
}

bool isIdentifierStart(char32_t c) {
    if (c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c < 0x80) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: case U_LETTER_NUMBER:
        return true;
    default:
        return false;
    }
}

bool isIdentifierPart(char32_t c) {
    if (isIdentifierStart(c) || (c >= '0' && c <= '9') || c == 0x200C || c == 0x200D) return true;
    if (c < 0x80) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK: case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double decimalToDouble(const char *first, const char *last) {
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return value;
    // Beyond the double range: strtod in the C locale rounds to infinity or to zero as JSON5 does.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(first, last);
    return strtod_l(copy.c_str(), nullptr, c);
}

class Parser {
public:
    Parser(std::string_view text, Syntax syntax) : text_(text), strict_(syntax == Syntax::strict) {}

    Value run() {
        if (const auto bad = firstIllFormedUtf8(text_)) {
            pos_ = *bad;
            fail("invalid UTF-8");
        }
        skipSpace();
        if (pos_ >= text_.size()) fail("invalid end of input");
        Value v = value(0);
        skipSpace();
        if (pos_ < text_.size()) failHere();
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &message) const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size();) {
            std::size_t len = 1;
            const char32_t c = decodeAt(i, len);
            if (c == '\n' || (c == '\r' && !(i + 1 < text_.size() && text_[i + 1] == '\n')) || c == 0x2028 ||
                c == 0x2029) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
            i += len;
        }
        throw ParseError(message, line, column);
    }

    [[noreturn]] void failHere() const {
        if (pos_ >= text_.size()) fail("invalid end of input");
        std::size_t len = 1;
        const char32_t c = decodeAt(pos_, len);
        std::string shown;
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
            shown = buf;
        } else {
            appendUtf8(shown, c);
        }
        fail("invalid character '" + shown + "'");
    }

    // The code point at byte i of the (well-formed) text and its length in bytes.
    char32_t decodeAt(std::size_t i, std::size_t &len) const {
        const auto b0 = static_cast<unsigned char>(text_[i]);
        if (b0 < 0x80) {
            len = 1;
            return b0;
        }
        const auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text_[i + k]) & 0x3F); };
        if (b0 < 0xE0) {
            len = 2;
            return (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
        }
        if (b0 < 0xF0) {
            len = 3;
            return (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        }
        len = 4;
        return (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }

    char32_t peek(std::size_t &len) const {
        if (pos_ >= text_.size()) {
            len = 0;
            return 0;
        }
        return decodeAt(pos_, len);
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void skipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                ++pos_;
                continue;
            }
            if (strict_) return;
            if (c == '/') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                    pos_ += 2;
                    while (pos_ < text_.size()) {
                        std::size_t len;
                        if (isLineTerminator(peek(len))) break;
                        pos_ += len;
                    }
                    continue;
                }
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                    const std::size_t end = text_.find("*/", pos_ + 2);
                    if (end == std::string_view::npos) {
                        pos_ = text_.size();
                        fail("invalid end of input");
                    }
                    pos_ = end + 2;
                    continue;
                }
                ++pos_;
                failHere();
            }
            std::size_t len;
            if (isWhiteSpace(peek(len))) {
                pos_ += len;
                continue;
            }
            return;
        }
    }

    Value value(std::size_t depth) {
        if (pos_ >= text_.size()) fail("invalid end of input");
        const char c = text_[pos_];
        switch (c) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return Value{string()};
        case '\'':
            if (strict_) failHere();
            return Value{string()};
        case 'n': literal("null"); return Value{nullptr};
        case 't': literal("true"); return Value{true};
        case 'f': literal("false"); return Value{false};
        default: return Value{number()};
        }
    }

    void literal(std::string_view word) {
        for (const char w : word) {
            if (!at(w)) failHere();
            ++pos_;
        }
    }

    void enter(std::size_t depth) const {
        if (depth > maximumDepth) fail("nesting deeper than " + std::to_string(maximumDepth) + " levels");
    }

    Value object(std::size_t depth) {
        enter(depth);
        ++pos_; // {
        Object out;
        std::unordered_map<std::string, std::size_t> index;
        skipSpace();
        while (!at('}')) {
            std::string name = memberName();
            skipSpace();
            if (!at(':')) failHere();
            ++pos_;
            skipSpace();
            Value v = value(depth);
            // Small objects look names up directly; larger ones through an index.
            const auto existing = [&]() -> std::optional<std::size_t> {
                if (out.members.size() < 16) {
                    for (std::size_t i = 0; i < out.members.size(); ++i)
                        if (out.members[i].first == name) return i;
                    return std::nullopt;
                }
                if (index.empty())
                    for (std::size_t i = 0; i < out.members.size(); ++i) index.emplace(out.members[i].first, i);
                const auto found = index.find(name);
                if (found == index.end()) return std::nullopt;
                return found->second;
            }();
            if (existing) {
                out.members[*existing].second = std::move(v);
            } else {
                if (!index.empty()) index.emplace(name, out.members.size());
                out.members.emplace_back(std::move(name), std::move(v));
            }
            skipSpace();
            if (at(',')) {
                ++pos_;
                skipSpace();
                if (strict_ && at('}')) failHere();
                continue;
            }
            if (!at('}')) failHere();
        }
        ++pos_; // }
        return Value{std::move(out)};
    }

    Value array(std::size_t depth) {
        enter(depth);
        ++pos_; // [
        Array out;
        skipSpace();
        while (!at(']')) {
            out.push_back(value(depth));
            skipSpace();
            if (at(',')) {
                ++pos_;
                skipSpace();
                if (strict_ && at(']')) failHere();
                continue;
            }
            if (!at(']')) failHere();
        }
        ++pos_; // ]
        return Value{std::move(out)};
    }

    std::string memberName() {
        if (at('"') || (!strict_ && at('\''))) return string();
        if (strict_) failHere();
        std::string name;
        bool first = true;
        while (true) {
            std::size_t len;
            char32_t c = peek(len);
            if (len == 0) break;
            if (c == '\\') {
                const std::size_t escape = pos_;
                ++pos_;
                if (!at('u')) failHere();
                ++pos_;
                c = hex4();
                if (!(first ? isIdentifierStart(c) : isIdentifierPart(c))) {
                    pos_ = escape;
                    failHere();
                }
            } else if (first ? isIdentifierStart(c) : isIdentifierPart(c)) {
                pos_ += len;
            } else {
                break;
            }
            appendUtf8(name, c);
            first = false;
        }
        if (first) failHere();
        return name;
    }

    char32_t hex4() {
        char32_t c = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = pos_ < text_.size() ? hexDigit(text_[pos_]) : -1;
            if (d < 0) failHere();
            c = c * 16 + static_cast<char32_t>(d);
            ++pos_;
        }
        return c;
    }

    // A \u escape, joining a surrogate pair; a surrogate left alone is refused.
    char32_t unicodeEscape() {
        const std::size_t start = pos_ - 2;
        const char32_t c = hex4();
        if (c >= 0xDC00 && c <= 0xDFFF) {
            pos_ = start;
            fail("lone surrogate escape");
        }
        if (c < 0xD800 || c > 0xDBFF) return c;
        if (at('\\') && pos_ + 1 < text_.size() && text_[pos_ + 1] == 'u') {
            const std::size_t second = pos_;
            pos_ += 2;
            const char32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            pos_ = second;
        }
        pos_ = start;
        fail("lone surrogate escape");
    }

    std::string string() {
        const char quote = text_[pos_++];
        std::string out;
        while (true) {
            // Copy plain runs in one step.
            std::size_t run = pos_;
            while (run < text_.size()) {
                const char c = text_[run];
                if (c == quote || c == '\\' || c == '\n' || c == '\r') break;
                if (strict_ && static_cast<unsigned char>(c) < 0x20) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= text_.size()) fail("invalid end of input");
            const char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (c != '\\') failHere();
            ++pos_;
            if (pos_ >= text_.size()) fail("invalid end of input");
            std::size_t len;
            const char32_t e = peek(len);
            if (strict_ && std::string_view("\"\\/bfnrtu").find(static_cast<char>(e)) == std::string_view::npos) failHere();
            switch (e) {
            case 'b': out += '\b'; ++pos_; break;
            case 'f': out += '\f'; ++pos_; break;
            case 'n': out += '\n'; ++pos_; break;
            case 'r': out += '\r'; ++pos_; break;
            case 't': out += '\t'; ++pos_; break;
            case 'v': out += '\v'; ++pos_; break;
            case '0':
                ++pos_;
                if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') failHere();
                out += '\0';
                break;
            case 'x': {
                ++pos_;
                const int hi = pos_ < text_.size() ? hexDigit(text_[pos_]) : -1;
                if (hi < 0) failHere();
                ++pos_;
                const int lo = pos_ < text_.size() ? hexDigit(text_[pos_]) : -1;
                if (lo < 0) failHere();
                ++pos_;
                appendUtf8(out, static_cast<char32_t>(hi * 16 + lo));
                break;
            }
            case 'u':
                ++pos_;
                appendUtf8(out, unicodeEscape());
                break;
            case '\r':
                ++pos_;
                if (at('\n')) ++pos_;
                break;
            case '\n': case 0x2028: case 0x2029:
                pos_ += len;
                break;
            default:
                if (e >= '1' && e <= '9') failHere();
                out.append(text_.data() + pos_, len);
                pos_ += len;
            }
        }
    }

    Number number() {
        const std::size_t start = pos_;
        bool negative = false;
        if (at('+') || at('-')) {
            negative = at('-');
            if (strict_ && !negative) failHere();
            ++pos_;
        }
        if (strict_ && !(pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')) failHere();
        if (at('I')) {
            literal("Infinity");
            return {negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity(), {}};
        }
        if (at('N')) {
            literal("NaN");
            return {std::numeric_limits<double>::quiet_NaN(), {}};
        }
        if (!strict_ && at('0') && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
            pos_ += 2;
            const std::size_t digits = pos_;
            while (pos_ < text_.size() && hexDigit(text_[pos_]) >= 0) ++pos_;
            if (pos_ == digits) failHere();
            return hexNumber(text_.substr(digits, pos_ - digits), negative);
        }
        const std::size_t intStart = pos_;
        bool integer = true;
        if (at('0')) {
            ++pos_;
            if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') failHere();
        } else {
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        }
        const bool hasInt = pos_ > intStart;
        if (at('.')) {
            integer = false;
            ++pos_;
            const std::size_t frac = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            if ((!hasInt || strict_) && pos_ == frac) failHere();
        } else if (!hasInt) {
            failHere();
        }
        if (at('e') || at('E')) {
            integer = false;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            const std::size_t exp = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            if (pos_ == exp) failHere();
        }
        const char *first = text_.data() + start + (text_[start] == '+' ? 1 : 0);
        const char *last = text_.data() + pos_;
        Number n{decimalToDouble(first, last), {}};
        if (integer) {
            std::int64_t exact = 0;
            const auto [end, ec] = std::from_chars(first, last, exact);
            if (ec == std::errc() && end == last) n.integer = exact;
        }
        return n;
    }

    static Number hexNumber(std::string_view digits, bool negative) {
        double magnitude = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                               std::chars_format::hex);
        if (ec == std::errc::result_out_of_range) magnitude = std::numeric_limits<double>::infinity();
        Number n{negative ? -magnitude : magnitude, {}};
        std::uint64_t exact = 0;
        const auto [iend, iec] = std::from_chars(digits.data(), digits.data() + digits.size(), exact, 16);
        constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
        if (iec == std::errc() && iend == digits.data() + digits.size()) {
            if (!negative && exact <= limit) n.integer = static_cast<std::int64_t>(exact);
            if (negative && exact <= limit + 1) n.integer = static_cast<std::int64_t>(0 - exact);
        }
        return n;
    }

    std::string_view text_;
    bool strict_;
    std::size_t pos_ = 0;
};

std::string joined(const std::vector<std::string> &path) {
    std::string out;
    for (const std::string &p : path) out += (out.empty() ? "" : ".") + p;
    return out;
}

} // namespace

Value parse(std::string_view text, Syntax syntax) { return Parser(text, syntax).run(); }

DecodeError::DecodeError(Kind kind, std::vector<std::string> codingPath, const std::string &message)
    : Error(message + (codingPath.empty() ? std::string() : " (at " + joined(codingPath) + ")")), kind_(kind),
      codingPath_(std::move(codingPath)) {}

void Decoder::mismatch(const char *expected) const {
    throw DecodeError(value_->isNull() ? DecodeError::Kind::valueNotFound : DecodeError::Kind::typeMismatch, path_,
                      std::string("Expected to decode ") + expected + " but found " +
                          (value_->isNull()      ? "null"
                           : value_->boolean()   ? "a boolean"
                           : value_->number()    ? "a number"
                           : value_->string()    ? "a string"
                           : value_->array()     ? "an array"
                                                 : "an object") +
                          " instead.");
}

bool Decoder::decodeBool() const {
    if (const bool *b = value_->boolean()) return *b;
    mismatch("Bool");
}

std::string Decoder::decodeString() const {
    if (const std::string *s = value_->string()) return *s;
    mismatch("String");
}

double Decoder::decodeDouble() const {
    if (const Number *n = value_->number()) return n->value;
    mismatch("Double");
}

std::int64_t Decoder::integerIn(std::int64_t low, std::int64_t high, const char *type) const {
    const Number *n = value_->number();
    if (!n) mismatch(type);
    std::optional<std::int64_t> whole = n->integer;
    // 2^63 is exactly representable; every whole double strictly inside ±2^63 converts.
    if (!whole && std::isfinite(n->value) && std::trunc(n->value) == n->value && n->value >= -9223372036854775808.0 &&
        n->value < 9223372036854775808.0)
        whole = static_cast<std::int64_t>(n->value);
    if (!whole || *whole < low || *whole > high) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.17g", n->value);
        throw DecodeError(DecodeError::Kind::dataCorrupted, path_,
                          std::string("Parsed JSON number <") + shown + "> does not fit in " + type + ".");
    }
    return *whole;
}

std::int64_t Decoder::decodeInt64() const {
    return integerIn(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "Int64");
}

std::uint32_t Decoder::decodeUInt32() const {
    return static_cast<std::uint32_t>(integerIn(0, std::numeric_limits<std::uint32_t>::max(), "UInt32"));
}

const Object &Decoder::object() const {
    if (const Object *o = value_->object()) return *o;
    mismatch("a keyed object");
}

std::optional<Decoder> Decoder::member(std::string_view name) const {
    const Value *v = object().find(name);
    if (!v || v->isNull()) return std::nullopt;
    std::vector<std::string> path = path_;
    path.emplace_back(name);
    return Decoder(*v, std::move(path));
}

Decoder Decoder::requiredMember(std::string_view name) const {
    const Value *v = object().find(name);
    std::vector<std::string> path = path_;
    path.emplace_back(name);
    if (!v) throw DecodeError(DecodeError::Kind::keyNotFound, path_, "No value associated with key \"" + std::string(name) + "\".");
    return Decoder(*v, std::move(path));
}

std::vector<Decoder> Decoder::elements() const {
    const Array *a = value_->array();
    if (!a) mismatch("an array");
    std::vector<Decoder> out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        std::vector<std::string> path = path_;
        path.push_back("Index " + std::to_string(i));
        out.emplace_back((*a)[i], std::move(path));
    }
    return out;
}

} // namespace kit::json5
