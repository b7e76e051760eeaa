#include "traffic/engine_config_lookup.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kit {

namespace {

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fullyLowered(std::string_view text) {
    // ASCII text lowers the same way in every locale; only other text needs ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return asciiLowered(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::vector<std::string>> JSONCMemberOrder::names(JSONByteScanner &scanner,
                                                               std::span<const std::string> path) {
    if (path.empty()) {
        std::vector<std::string> out;
        const bool whole = scanner.forEachMember([&](JSONByteScanner &s, const std::string &name) {
            out.push_back(name);
            return s.skipValue();
        });
        if (!whole) return std::nullopt;
        return out;
    }
    const std::string wanted = fullyLowered(path.front());
    bool found = false;
    std::optional<std::vector<std::string>> result;
    scanner.forEachMember([&](JSONByteScanner &s, const std::string &name) {
        if (fullyLowered(name) != wanted) return s.skipValue();
        found = true;
        result = names(s, path.subspan(1));
        return false;
    });
    return found ? result : std::nullopt;
}

std::optional<std::vector<std::string>> EngineConfigLookup::names(const std::vector<std::string> &path) const {
    if (!raw_) return std::nullopt;
    JSONByteScanner scanner(*raw_, true);
    return JSONCMemberOrder::names(scanner, path);
}

const APIJSONValue *EngineConfigLookup::member(const APIJSONValue &value, std::string_view name,
                                               const std::vector<std::string> &path) const {
    const APIJSONValue::Object *object = value.object();
    if (!object) return nullptr;
    const std::string wanted = asciiLowered(name);
    // The map is ordered by name, so the candidates come sorted ascending.
    std::vector<APIJSONValue::Object::const_iterator> candidates;
    for (auto it = object->begin(); it != object->end(); ++it)
        if (asciiLowered(it->first) == wanted) candidates.push_back(it);
    if (candidates.empty()) return nullptr;
    if (candidates.size() == 1) return &candidates.front()->second;
    if (const auto order = names(path))
        for (const std::string &written : *order)
            for (const auto &candidate : candidates)
                if (candidate->first == written) return &candidate->second;
    if (const auto exact = object->find(std::string(name)); exact != object->end()) return &exact->second;
    return &candidates.front()->second;
}

} // namespace kit
