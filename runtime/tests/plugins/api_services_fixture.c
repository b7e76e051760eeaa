/*
 * A test plug-in for the engine API's plug-in backed routes. Compile definitions pick what
 * its telemetry_init registers:
 *   FIXTURE_CATALOGUE      the catalogue page service;
 *   FIXTURE_POLICY=<n>     the first n policy services, in the order status, publish,
 *                          rollback, transaction;
 *   FIXTURE_MAP            the map upload service;
 *   FIXTURE_SITUATIONS=<n> the first n situations services, in the order pull, ack;
 *   FIXTURE_LIVE           the seven live services: validate, attach, sweep, chunk, detach,
 *                          list_flows and flow_detail;
 *   FIXTURE_OPERATIONS     the operations "geoip.reload" (accepted), "<id> ok",
 *                          "<id> missing" (an error ending in _NOT_FOUND), "<id> busy"
 *                          (ending in _BUSY) and "<id> fail" (the handler fails).
 *   FIXTURE_REPLIES        operations whose replies take every shape a caller must handle:
 *                          "<id> bare" (no status), "<id> odd" (an unknown status), "<id> two"
 *                          (two objects), "<id> said" (an error told only in "message").
 * Services answer as fixture_script.h describes. It links nothing: runtime calls resolve
 * against the loading program.
 */
#include <stdio.h>

#include "nv/nv_plugin.h"
#include "nv/nv_telemetry.h"

#include "fixture_script.h"

#ifndef FIXTURE_ID
#define FIXTURE_ID "services"
#endif
#ifndef FIXTURE_POLICY
#define FIXTURE_POLICY 0
#endif

FIXTURE_SCRIPTED_SERVICE(catalogue_page, "signatures.catalogue.page")
FIXTURE_SCRIPTED_SERVICE(policy_status, "signatures.policy.status")
FIXTURE_SCRIPTED_SERVICE(policy_publish, "signatures.policy.publish")
FIXTURE_SCRIPTED_SERVICE(policy_rollback, "signatures.policy.rollback")
FIXTURE_SCRIPTED_SERVICE(policy_transaction, "signatures.policy.transaction")
FIXTURE_SCRIPTED_SERVICE(map_put, "signatures.map.put")
FIXTURE_SCRIPTED_SERVICE(situations_pull, "situations.pull")
FIXTURE_SCRIPTED_SERVICE(situations_ack, "situations.ack")
FIXTURE_SCRIPTED_SERVICE(live_validate, "live.validate")
FIXTURE_SCRIPTED_SERVICE(live_attach, "live.attach")
FIXTURE_SCRIPTED_SERVICE(live_sweep, "live.sweep")
FIXTURE_SCRIPTED_SERVICE(live_chunk, "live.chunk")
FIXTURE_SCRIPTED_SERVICE(live_detach, "live.detach")
FIXTURE_SCRIPTED_SERVICE(live_list_flows, "live.list_flows")
FIXTURE_SCRIPTED_SERVICE(live_flow_detail, "live.flow_detail")

__attribute__((unused)) static int op_reply(char *reply, size_t capacity, const char *text) {
    snprintf(reply, capacity, "%s", text);
    return 0;
}

#ifdef FIXTURE_OPERATIONS
static int op_accepted(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, "{\"status\":\"ok\",\"data\":{\"outcome\":\"accepted\"}}");
}

static int op_ok(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    snprintf(reply, capacity, "{\"status\":\"ok\",\"data\":{\"params\":%s}}", p != NULL ? p : "null");
    return 0;
}

static int op_missing(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, "{\"status\":\"error\",\"error\":{\"code\":\"MAP_NOT_FOUND\",\"message\":\"no such map\"}}");
}

static int op_busy(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, "{\"status\":\"error\",\"error\":{\"code\":\"RELOAD_BUSY\",\"message\":\"try later\"}}");
}

static int op_fail(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    (void)reply;
    (void)capacity;
    return -1;
}

#endif

#ifdef FIXTURE_REPLIES
static int op_bare(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, " {\"uptime_s\":12, \"ratio\":0.50}\n");
}

static int op_odd(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, "{\"status\":\"maybe\",\"error\":\"half done\"}");
}

static int op_two(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, "{\"status\":\"ok\"}{\"status\":\"ok\"}");
}

static int op_said(struct nv_telemetry *r, const char *p, char *reply, size_t capacity) {
    (void)r;
    (void)p;
    return op_reply(reply, capacity, "{\"status\":\"error\",\"message\":\"map file unreadable\"}");
}
#endif

static int fixture_telemetry_init(struct nv_telemetry *registry) {
    static const struct {
        const char *name;
        nv_telemetry_service_fn handler;
    } policy[] = {{"signatures.policy.status", policy_status},
                  {"signatures.policy.publish", policy_publish},
                  {"signatures.policy.rollback", policy_rollback},
                  {"signatures.policy.transaction", policy_transaction}};
    int result = 0;
#ifdef FIXTURE_CATALOGUE
    result |= nv_telemetry_register_service(registry, "signatures.catalogue.page", catalogue_page);
#endif
    for (int i = 0; i < FIXTURE_POLICY && i < 4; i++) result |= nv_telemetry_register_service(registry, policy[i].name, policy[i].handler);
#ifdef FIXTURE_MAP
    result |= nv_telemetry_register_service(registry, "signatures.map.put", map_put);
#endif
#ifdef FIXTURE_SITUATIONS
    result |= nv_telemetry_register_service(registry, "situations.pull", situations_pull);
    if (FIXTURE_SITUATIONS > 1) result |= nv_telemetry_register_service(registry, "situations.ack", situations_ack);
#endif
#ifdef FIXTURE_LIVE
    result |= nv_telemetry_register_service(registry, "live.validate", live_validate);
    result |= nv_telemetry_register_service(registry, "live.attach", live_attach);
    result |= nv_telemetry_register_service(registry, "live.sweep", live_sweep);
    result |= nv_telemetry_register_service(registry, "live.chunk", live_chunk);
    result |= nv_telemetry_register_service(registry, "live.detach", live_detach);
    result |= nv_telemetry_register_service(registry, "live.list_flows", live_list_flows);
    result |= nv_telemetry_register_service(registry, "live.flow_detail", live_flow_detail);
#endif
#ifdef FIXTURE_OPERATIONS
    result |= nv_telemetry_register_command(registry, "geoip.reload", op_accepted, "Reload the GeoIP database");
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " ok", op_ok, NULL);
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " missing", op_missing, NULL);
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " busy", op_busy, NULL);
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " fail", op_fail, NULL);
#endif
#ifdef FIXTURE_REPLIES
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " bare", op_bare, NULL);
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " odd", op_odd, NULL);
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " two", op_two, NULL);
    result |= nv_telemetry_register_command(registry, FIXTURE_ID " said", op_said, NULL);
#endif
    return result != 0 ? -1 : 0;
}

const struct nv_plugin nv_plugin = {
    .sdk_version = NV_PLUGIN_SDK_VERSION,
    .abi_version = NV_PLUGIN_ABI_VERSION,
    .id = FIXTURE_ID,
    .version = "1.0.0",
    .description = "API services test plug-in",
    .telemetry_init = fixture_telemetry_init,
};
