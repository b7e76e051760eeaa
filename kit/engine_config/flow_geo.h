#pragma once

// Geographic facts of one endpoint of a flow, as the geo database gives them.

#include <cstdint>
#include <optional>
#include <string>

#include "base/hashing.h"

namespace kit {

struct FlowGeo {
    enum class Endpoint { client, server };

    Endpoint endpoint = Endpoint::server;
    std::string country;
    std::string continent;
    std::optional<std::uint32_t> asn;
    std::uint32_t dbBuild = 0;

    friend bool operator==(const FlowGeo &, const FlowGeo &) = default;
    void hashInto(Hasher &h) const { h.combineAll(endpoint, country, continent, asn, dbBuild); }
};

} // namespace kit

KIT_STD_HASH(kit::FlowGeo);
