#pragma once

// Finding members of the configuration the way the engine does: names match ignoring letter
// case, and when several do, the one written first in the file wins. A decoded object keeps no
// member order, so the order comes from a scan of the raw bytes.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_json_value.h"
#include "streams/json_byte_scanner.h"

namespace kit {

struct JSONCMemberOrder {
    // The member names, in file order with duplicates kept, of the object at `path` below the
    // object at the scanner's position. Each path step picks the first member whose name equals
    // it under full (Unicode) lower-casing. Nothing when any scan fails or the path leads nowhere.
    static std::optional<std::vector<std::string>> names(JSONByteScanner &scanner, std::span<const std::string> path);
};

class EngineConfigLookup {
public:
    // rawBytes: the file the value was read from; without them no member order is known.
    EngineConfigLookup(APIJSONValue root, std::optional<std::string> rawBytes)
        : root_(std::move(root)), raw_(std::move(rawBytes)) {}

    const APIJSONValue &root() const { return root_; }

    // The member of `value` (the object at `path` from the top of the file) named `name` when both
    // are lowered in ASCII only. Among several: the first in file order, else the one named
    // exactly `name`, else the name that sorts first.
    const APIJSONValue *member(const APIJSONValue &value, std::string_view name,
                               const std::vector<std::string> &path) const;

    // Member names of the object at `path` in file order (JSONC mode scan), or nothing.
    std::optional<std::vector<std::string>> names(const std::vector<std::string> &path) const;

private:
    APIJSONValue root_;
    std::optional<std::string> raw_;
};

} // namespace kit
