#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "config/config_build.h"
#include "config/config_keys.h"
#include "config/config_sections.h"
#include "nv/nv_subnet.h"

namespace {

constexpr const char *kPath = "direction.local_subnets";

/* Address arrays are 64-byte aligned; aligned_alloc wants a size that is a multiple of that. */
uint32_t *alloc_words(size_t count) {
    size_t bytes = (count * sizeof(uint32_t) + 63) / 64 * 64;
    return static_cast<uint32_t *>(std::aligned_alloc(64, bytes));
}

int allocation_failed(nv_direction_config *direction) {
    free_local_subnets(direction);
    config_key_error(kPath, "direction.local_subnets: memory allocation failed");
    return -1;
}

} /* namespace */

void free_local_subnets(nv_direction_config *direction) {
    if (direction == nullptr) return;
    if (direction->local_subnet_strs != nullptr) {
        for (unsigned i = 0; i < direction->local_subnet_count; i++) std::free(direction->local_subnet_strs[i]);
        std::free(direction->local_subnet_strs);
    }
    std::free(direction->local_subnet_networks);
    std::free(direction->local_subnet_masks);
    direction->local_subnet_strs = nullptr;
    direction->local_subnet_networks = nullptr;
    direction->local_subnet_masks = nullptr;
    direction->local_subnet_count = 0;
}

int parse_direction_section(const cJSON *document, nv_config *candidate) {
    const cJSON *direction = cJSON_GetObjectItemCaseSensitive(document, "direction");
    if (!cJSON_IsObject(direction)) {
        config_key_error("direction", "direction: required section");
        return -1;
    }
    const cJSON *subnets = cJSON_GetObjectItemCaseSensitive(direction, "local_subnets");
    if (!cJSON_IsArray(subnets)) {
        config_key_error(kPath, "direction.local_subnets: required array");
        return -1;
    }
    int entries = cJSON_GetArraySize(subnets);
    if (entries > NV_CONFIG_MAX_LOCAL_SUBNETS) {
        config_key_error(kPath, "direction.local_subnets: too many entries: %d (max %d)", entries,
                         NV_CONFIG_MAX_LOCAL_SUBNETS);
        return -1;
    }

    nv_direction_config &list = candidate->direction;
    free_local_subnets(&list);
    if (entries == 0) {
        NV_LOG_INFO("engine", "No local subnets configured (PCAP/gateway mode)");
        return 0;
    }
    list.local_subnet_strs = static_cast<char **>(std::calloc(entries, sizeof(char *)));
    list.local_subnet_networks = alloc_words(entries);
    list.local_subnet_masks = alloc_words(entries);
    if (list.local_subnet_strs == nullptr || list.local_subnet_networks == nullptr ||
        list.local_subnet_masks == nullptr)
        return allocation_failed(&list);

    int index = 0;
    for (const cJSON *entry = subnets->child; entry != nullptr; entry = entry->next, index++) {
        if (!cJSON_IsString(entry) || entry->valuestring == nullptr) continue;
        const char *text = entry->valuestring;
        if (std::strchr(text, ':') != nullptr) {
            NV_LOG_WARNING("engine", "direction.local_subnets[%d]: skipping unsupported IPv6 subnet: %s", index, text);
            continue;
        }
        uint32_t network = 0;
        uint32_t mask = 0;
        if (nv_subnet_parse(text, &network, &mask) != 0) {
            free_local_subnets(&list);
            config_key_error(kPath, "direction.local_subnets[%d]: invalid CIDR notation: %s", index, text);
            return -1;
        }
        char *copy = strdup(text);
        if (copy == nullptr) return allocation_failed(&list);
        unsigned slot = list.local_subnet_count;
        list.local_subnet_strs[slot] = copy;
        list.local_subnet_networks[slot] = network;
        list.local_subnet_masks[slot] = mask;
        list.local_subnet_count = static_cast<uint8_t>(slot + 1);
    }
    NV_LOG_INFO("engine", "Loaded %d local subnet(s) for direction detection", list.local_subnet_count);
    return 0;
}
