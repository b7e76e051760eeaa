// Rules text through the JSON reader and the rules parser; a built set is matched against
// keys taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

#include <nlohmann/json.hpp>

#include "filter/core/net_rules.h"

using namespace nv::filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json request = nlohmann::json::parse(data, data + size, nullptr, false);
    if (request.is_discarded()) return 0;
    auto result = NetRulesParser::parse(request);
    auto* set = std::get_if<std::shared_ptr<const NetRuleSet>>(&result);
    if (set == nullptr) return 0;
    const NetRuleSet& rules = **set;
    if (rules.count() > NetRuleSet::maxRules || rules.nodes().size() > NetRuleSet::maxNodes ||
        rules.values().size() > NetRuleSet::maxValues)
        abort();
    PackedFlowKey key;
    uint8_t raw[48] = {};
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    std::memcpy(&key.aLo, raw, 8);
    std::memcpy(&key.bLo, raw + 8, 8);
    std::memcpy(&key.aHi, raw + 16, 8);
    std::memcpy(&key.bPort, raw + 24, 2);
    std::memcpy(&key.aPort, raw + 26, 2);
    key.proto = raw[28];
    key.version = raw[29] % 2 ? 6 : 4;
    int64_t now;
    std::memcpy(&now, raw + 32, 8);
    rules.matches(key, now);
    return 0;
}
