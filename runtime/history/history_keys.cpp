#include "history/history_keys.h"

#include <cstring>

namespace {

constexpr history_key_info kKeys[kHistoryKeyCount] = {
    {"none", false, nullptr, nullptr},
    {"app", true, "app", "app"},
    {"category", true, "app_category", "app_category"},
    {"subscriber", true, "subscriber_id", "subscriber_id"},
    {"host", true, "hostname", nullptr},
    {"dst_ip", true, "dst_ip", nullptr},
    {"dst_port", true, "dst_port", nullptr},
    {"proto", true, "proto", nullptr},
    {"src_ip", false, "src_ip", nullptr},
    {"flow_id", false, "flow_id", nullptr},
    {"type", false, "type", nullptr},
    {"vendor", true, "app_vendor", nullptr},
};

} /* namespace */

const history_key_info *history_key(uint32_t id) {
    if (id == 0 || id >= kHistoryKeyCount) return nullptr;
    return &kKeys[id];
}

uint32_t history_key_by_name(const char *name, size_t len) {
    for (uint32_t id = 1; id < kHistoryKeyCount; ++id) {
        if (std::strlen(kKeys[id].name) == len && std::memcmp(kKeys[id].name, name, len) == 0) return id;
    }
    return 0;
}
