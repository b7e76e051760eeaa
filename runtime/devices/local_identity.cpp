/*
 * The engine's own identity: a lifetime outside the table that flows of this machine, and
 * flows with no local device, are bound to. It lives until the directory is destroyed, so
 * flows bound to it hold no reference.
 */
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "subscriber_state.h"
#include "text_limits.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* xx:xx:xx:xx:xx:xx naming a non-zero unicast MAC. */
bool parse_mac(const char *text, uint8_t mac[6]) {
    if (text == nullptr || std::strlen(text) != 17) return false;
    bool nonzero = false;
    for (int i = 0; i < 6; i++) {
        const int high = hex_value(text[i * 3]), low = hex_value(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':')) return false;
        mac[i] = static_cast<uint8_t>(high << 4 | low);
        nonzero = nonzero || mac[i] != 0;
    }
    return nonzero && (mac[0] & 1) == 0;
}

const cJSON *member_path(const cJSON *root, std::initializer_list<const char *> path) {
    const cJSON *at = root;
    for (const char *key : path) at = cJSON_IsObject(at) ? cJSON_GetObjectItemCaseSensitive(at, key) : nullptr;
    return at;
}

} /* namespace */

int local_identity_init(const cJSON *root, const cJSON *local) {
    const cJSON *mac_text = cJSON_GetObjectItemCaseSensitive(local, "mac");
    uint8_t mac[6];
    if (!cJSON_IsString(mac_text) || !parse_mac(mac_text->valuestring, mac)) {
        NV_LOG_ERR("engine", "subscriber: local.mac must be a nonzero unicast xx:xx:xx:xx:xx:xx address");
        return -1;
    }
    const cJSON *name_item = cJSON_GetObjectItemCaseSensitive(local, "name");
    char name[64] = "";
    if (name_item != nullptr) {
        if (!cJSON_IsString(name_item)) {
            NV_LOG_ERR("engine", "subscriber: local.name must be a string");
            return -1;
        }
        copy_limited_utf8(name, name_item->valuestring, 63);
        if (name[0] == '\0' && name_item->valuestring[0] != '\0') {
            NV_LOG_ERR("engine", "subscriber: local.name must be valid UTF-8");
            return -1;
        }
    }
    const cJSON *subscriber_id = member_path(root, {"flow_logger", "backends", "sqlite", "subscriber_id"});
    if (cJSON_IsString(subscriber_id)) {
        uint8_t other[6];
        if (!parse_mac(subscriber_id->valuestring, other) || std::memcmp(other, mac, 6) != 0) {
            NV_LOG_ERR("engine", "subscriber: local.mac %s disagrees with flow_logger.backends.sqlite.subscriber_id %s",
                       mac_text->valuestring, subscriber_id->valuestring);
            return -1;
        }
    }
    const uint64_t lifetime_handle = pool_reserve(g_lifetime_pool);
    if (lifetime_handle == 0) return -1;
    const uint64_t revision_handle = pool_reserve(g_revision_pool);
    g_lifetime_pool.at(lifetime_handle)->current_revision.store(0);
    if (revision_handle == 0) {
        pool_publish(g_lifetime_pool, lifetime_handle);
        pool_release(g_lifetime_pool, lifetime_handle);
        return -1;
    }
    const int64_t now = g_cached_now_sec.load();
    revision_record *revision = g_revision_pool.at(revision_handle);
    revision->directory_version = 0;
    revision->first_seen = static_cast<uint64_t>(now);
    revision->source = kSourceLocal;
    store_limited(revision->name, name, g_subscriber_settings.name_max_len);
    revision->name_is_user_set = revision->name[0] != '\0' ? 1 : 0;
    char label[64];
    device_label(mac, nullptr, name, label, sizeof label);
    store_limited(revision->device, label, g_subscriber_settings.device_max_len);
    pool_publish(g_revision_pool, revision_handle);

    lifetime_record *lifetime = g_lifetime_pool.at(lifetime_handle);
    lifetime->active_flows.store(0);
    lifetime->last_seen.store(now);
    lifetime->current_revision.store(revision_handle); /* the revision's one reference */
    lifetime->observation.store(0);
    lifetime->reconciled.store(0);
    lifetime->generation = g_generation.fetch_add(1) + 1;
    lifetime->slot_index = kLocalSlotIndex;
    lifetime->address = 0;
    std::memcpy(lifetime->mac, mac, 6);
    pool_publish(g_lifetime_pool, lifetime_handle);
    g_local_binding.store(lifetime_handle);
    NV_LOG_INFO("engine", "subscriber: local identity %s name=\"%s\"", mac_text->valuestring, revision->name);
    return 0;
}

void local_identity_drop() {
    const uint64_t local = g_local_binding.exchange(0);
    if (local != 0) pool_release(g_lifetime_pool, local);
}
