// The byte scanner in both modes and the configuration decoder over arbitrary bytes: no crash,
// the scanner's position never moves backwards or past the end, and every decoding failure is
// the one sentence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8_text.h"
#include "streams/json_byte_scanner.h"
#include "traffic/live_backend_configuration.h"

namespace {

void check(const kit::JSONByteScanner &s, std::int64_t &last) {
    if (s.position < last || s.position > static_cast<std::int64_t>(s.bytes.size())) std::abort();
    last = s.position;
}

bool walk(kit::JSONByteScanner &s, std::int64_t &last) {
    check(s, last);
    const bool atEnd = s.position >= static_cast<std::int64_t>(s.bytes.size());
    const std::uint8_t next = atEnd ? 0 : s.bytes[static_cast<std::size_t>(s.position)];
    bool ok;
    if (next == '"') {
        const auto text = s.string();
        if (text && !kit::isWellFormedUtf8(*text)) std::abort();
        ok = text.has_value();
    } else if (next == '{') {
        ok = s.forEachMember([&](kit::JSONByteScanner &inner, const std::string &name) {
            if (!kit::isWellFormedUtf8(name)) std::abort();
            return walk(inner, last);
        });
    } else if (next == '[') {
        ok = s.forEachElement([&](kit::JSONByteScanner &inner, std::int64_t) { return walk(inner, last); });
    } else {
        ok = s.skipValue();
    }
    check(s, last);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (const bool comments : {false, true}) {
        kit::JSONByteScanner walker(bytes, comments);
        std::int64_t last = walker.position;
        walk(walker, last);
        kit::JSONByteScanner skipper(bytes, comments);
        last = skipper.position;
        skipper.skipValue();
        check(skipper, last);
        kit::JSONByteScanner reader(bytes, comments);
        if (auto text = reader.string(); text && !kit::isWellFormedUtf8(*text)) std::abort();
    }
    try {
        kit::LiveBackendConfiguration::decode(bytes);
    } catch (const kit::ConfigurationError &e) {
        if (e.description() != "The nv-dpi configuration is not valid JSONC.") std::abort();
    }
    return 0;
}
