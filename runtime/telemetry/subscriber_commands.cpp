/* "show subscribers", "show subscriber", "set subscriber-name" and "clear subscriber-name". */
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "command_reply.h"
#include "latency_json.h"
#include "nv/nv_stats.h"
#include "nv/nv_subscriber.h"
#include "registry_state.h"

namespace {

/* These commands answer their own short error form, without a code. A reply that does not
 * fit fails (the registry then answers HANDLER_ERROR) rather than going out cut. */
int short_error(char *reply, size_t capacity, const char *message) {
    const int length = std::snprintf(reply, capacity, "{\"status\":\"error\",\"message\":\"%s\"}", message);
    return length >= 0 && static_cast<size_t>(length) < capacity ? 0 : -1;
}

bool dotted_ipv4(const std::string &text, uint32_t &address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = parsed.s_addr;
    return true;
}

const char *source_name(uint8_t source) {
    switch (source) {
    case 1: return "traffic";
    case 2: return "dhcp";
    case 3: return "radius";
    case 4: return "local";
    default: return "none";
    }
}

} /* namespace */

int nv_tel_cmd_show_subscribers(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    const nv_stats_snapshot s = *nv_stats_get();
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    add_u64(data, "active", s.subscribers_active);
    add_u64(data, "max", s.subscribers_max);
    if (s.subscribers_max > 0) add_u64(data, "pct_full", uint64_t(s.subscribers_active) * 100 / s.subscribers_max);
    cJSON *by_source = cJSON_AddObjectToObject(data, "by_source");
    add_u64(by_source, "traffic", s.subscribers_traffic);
    add_u64(by_source, "dhcp", s.subscribers_dhcp);
    add_u64(by_source, "radius", s.subscribers_radius);
    add_u64(data, "oui_entries", s.oui_entries);
    uint64_t allocated = 0, caller_rejected = 0, storage_rejected = 0;
    uint32_t caller_limit = 0;
    nv_subscriber_get_publication_stats(&allocated, &caller_limit, &caller_rejected, &storage_rejected);
    cJSON *publication = cJSON_AddObjectToObject(data, "publication");
    add_u64(publication, "allocated_bytes", allocated);
    add_u64(publication, "caller_limit", caller_limit);
    add_u64(publication, "caller_rejected_total", caller_rejected);
    add_u64(publication, "storage_rejected_total", storage_rejected);
    const auto &d = s.dhcp;
    cJSON *dhcp = cJSON_AddObjectToObject(data, "dhcp");
    const struct {
        const char *name;
        uint64_t value;
    } leases[] = {{"leases_active", d.leases_active}, {"leases_bound", d.leases_bound},
                  {"leases_offered", d.leases_offered}, {"leases_max", d.leases_max},
                  {"discovers", d.discovers},         {"offers", d.offers},
                  {"requests", d.requests},           {"acks", d.acks},
                  {"naks", d.naks},                   {"releases", d.releases}};
    for (const auto &l : leases) add_u64(dhcp, l.name, l.value);
    const uint64_t hits = s.subscriber_enrichment_hits, misses = s.subscriber_enrichment_misses;
    cJSON *enrichment = cJSON_AddObjectToObject(data, "enrichment");
    add_u64(enrichment, "hits", hits);
    add_u64(enrichment, "misses", misses);
    if (hits + misses > 0)
        cJSON_AddNumberToObject(enrichment, "hit_rate_pct",
                                static_cast<double>(hits) * 100.0 / static_cast<double>(hits + misses));
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_subscriber(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    std::string text;
    uint32_t address = 0;
    if (!decode_text_param(params, text) || !dotted_ipv4(text, address))
        return short_error(reply, capacity, "usage: show subscriber <ip>");
    nv_subscriber_record record{};
    if (!nv_subscriber_lookup(address, &record, nullptr)) return short_error(reply, capacity, "subscriber not found");
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &record.address, ip, sizeof ip);
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", record.mac[0], record.mac[1], record.mac[2],
                  record.mac[3], record.mac[4], record.mac[5]);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    cJSON_AddStringToObject(data, "ip", ip);
    cJSON_AddStringToObject(data, "mac", mac);
    cJSON_AddStringToObject(data, "name", record.name);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(data, "device"), "detected", record.device);
    cJSON_AddStringToObject(data, "source", source_name(record.source));
    cJSON_AddNumberToObject(data, "first_seen", static_cast<double>(record.first_seen));
    cJSON_AddNumberToObject(data, "last_seen", static_cast<double>(record.last_seen));
    cJSON_AddNumberToObject(data, "active_flows", record.active_flows);
    cJSON_AddNumberToObject(data, "generation", static_cast<double>(record.generation));
    cJSON_AddBoolToObject(data, "name_is_user_set", record.name_is_user_set != 0);
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_set_subscriber_name(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    std::string text;
    const char *usage = "usage: set subscriber-name <ip> <name>";
    if (!decode_text_param(params, text)) return short_error(reply, capacity, usage);
    const size_t split = text.find_first_of(" \t");
    if (split == std::string::npos) return short_error(reply, capacity, usage);
    const size_t name_at = text.find_first_not_of(" \t", split);
    if (name_at == std::string::npos) return short_error(reply, capacity, usage);
    uint32_t address = 0;
    if (!dotted_ipv4(text.substr(0, split), address)) return short_error(reply, capacity, "invalid IP address");
    if (!nv_subscriber_set_name(address, text.c_str() + name_at))
        return reply_error(reply, capacity, "SUBSCRIBER_UPDATE_REJECTED", "subscriber name update was rejected");
    return reply_ok(nullptr, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_clear_subscriber_name(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    std::string text;
    uint32_t address = 0;
    if (!decode_text_param(params, text) || !dotted_ipv4(text, address))
        return short_error(reply, capacity, "usage: clear subscriber-name <ip>");
    if (!nv_subscriber_clear_name(address))
        return reply_error(reply, capacity, "SUBSCRIBER_UPDATE_REJECTED", "subscriber name could not be cleared");
    return reply_ok(nullptr, reply, capacity) < 0 ? -1 : 0;
}
