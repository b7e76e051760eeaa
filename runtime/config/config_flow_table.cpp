#include "base/log_line.h"
#include "config/config_keys.h"
#include "config/config_sections.h"

namespace {

uint32_t non_negative(const cJSON *object, const char *key) {
    int value = json_get_int(object, key, 0);
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

} /* namespace */

int parse_flow_table_section(const cJSON *document, nv_config *candidate) {
    const cJSON *flow_table = cJSON_GetObjectItemCaseSensitive(document, "flow_table");
    if (!cJSON_IsObject(flow_table)) {
        config_key_error("flow_table", "flow_table.buffer_ring_bytes is required");
        return -1;
    }
    candidate->max_flows = non_negative(flow_table, "max_flows");

    int buckets = json_get_int(flow_table, "hash_buckets", 0);
    if (buckets > 0 && (buckets & (buckets - 1)) != 0) {
        NV_LOG_WARNING("engine", "flow_table.hash_buckets=%d is not a power-of-2; deriving it from max_flows", buckets);
        buckets = 0;
    }
    candidate->hash_buckets = buckets < 0 ? 0u : static_cast<uint32_t>(buckets);

    candidate->idle_timeout_sec = non_negative(flow_table, "idle_timeout_sec");
    candidate->closed_timeout_sec = non_negative(flow_table, "closed_timeout_sec");
    candidate->long_lived_timeout_sec = non_negative(flow_table, "long_lived_timeout_sec");

    /* -1 stands for a missing or non-number value and fails the range check like any other. */
    int ring = json_get_int(flow_table, "buffer_ring_bytes", -1);
    if (ring < 256 || ring > 65535) {
        config_key_error("flow_table.buffer_ring_bytes",
                         "flow_table.buffer_ring_bytes is required and must be in [256, 65535]");
        return -1;
    }
    candidate->buffer_ring_bytes = static_cast<uint16_t>(ring);

    if (parse_restart_carryover(flow_table, candidate) != 0) return -1;
    return parse_idle_resume(flow_table, candidate);
}
