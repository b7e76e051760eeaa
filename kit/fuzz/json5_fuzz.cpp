// Whatever the reader accepts holds only well-formed UTF-8 text, and typed decoding over it
// fails only with decode errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json5.h"
#include "base/utf8_text.h"

namespace {

void walk(const kit::json5::Decoder &d, int budget) {
    using namespace kit::json5;
    const Value &v = d.value();
    if (const std::string *s = v.string()) {
        if (!kit::isWellFormedUtf8(*s)) std::abort();
        return;
    }
    if (budget <= 0) return;
    try {
        if (v.array()) {
            for (const Decoder &e : d.elements()) walk(e, budget - 1);
        } else if (const Object *o = v.object()) {
            for (const auto &[name, member] : o->members) {
                if (!kit::isWellFormedUtf8(name)) std::abort();
                if (auto m = d.member(name)) walk(*m, budget - 1);
            }
        } else if (v.number()) {
            d.decodeInt64();
        }
        d.decodeBool();
    } catch (const DecodeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        const kit::json5::Value value = kit::json5::parse(text);
        if (!kit::isWellFormedUtf8(text)) std::abort();
        walk(kit::json5::Decoder(value), 64);
    } catch (const kit::json5::ParseError &) {
    }
    return 0;
}
