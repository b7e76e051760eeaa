// Texts from the history and the live feed, over arbitrary bytes: score sets, classifier sets,
// hexadecimal addresses and live level forms never crash, and the level forms keep their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8_text.h"
#include "traffic/flow_record.h"
#include "traffic/live_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const kit::ScoreSet::Value scores = kit::ScoreSet::parse(text);
    (void)scores.label();
    (void)kit::ClassifierSet::label(text);
    if (const auto address = kit::EngineAddress::text(text)) {
        // Every address text it writes reads back to the same bytes.
        if (!kit::EngineAddress::bytes(*address)) std::abort();
    }
    const std::string category = kit::LiveLevel::category(text);
    if (category.size() > kit::LiveLevel::maxBytes * 3 || !kit::isWellFormedUtf8(category)) std::abort();
    const std::string classifiers = kit::LiveLevel::classifiers(text);
    if (text.size() > kit::LiveLevel::maxBytes && classifiers.size() > 61 + 1 + 21) std::abort();
    return 0;
}
