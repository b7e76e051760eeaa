/* The DNS block's answer codes as a JSON object. */
#include "plugin_blocks.h"

#include "latency_json.h"

cJSON *build_rcode_json(const dns_block &block) {
    static const char *const kNames[6] = {"NOERROR", "NXDOMAIN", "SERVFAIL", "REFUSED", "FORMERR", "OTHER"};
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    for (int i = 0; i < 6; i++) add_u64(object, kNames[i], block.responses_by_rcode[i]);
    return object;
}
