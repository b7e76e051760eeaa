/*
 * The dispatch test plug-in. One source: compile definitions pick its id and which hooks the
 * descriptor carries, the "config" member of its plugin.jsonc picks what the hooks do and
 * where they write. It links nothing: runtime calls resolve against the loading program.
 *
 * Config keys: "output" (a file each hook appends lines to), "classify" ("match", "claim" or
 * "miss"), "sni" (true: take the host name from a TLS ClientHello and identify the flow as
 * TLS), "drop" (true: the packet hook drops every packet), "fail_worker" (thread_init fails
 * for that worker), "update" (what config_update does with the new configuration: "accept",
 * "replace" (hands over state freed later), "reject", "reject_upper" or "no_retire").
 * "verdict" ("allow", "block" or "shape") makes the packet hook give that verdict on every
 * packet. The SNI classifier also publishes the server name as the field "fixture.sni" and the
 * ClientHello's length as "fixture.hello_bytes".
 *
 * Built with FIXTURE_NON_IP_ORDER it has a non-IP hook that writes what it sees and answers
 * "non_ip_result" (a number, 0 by default).
 *
 * Built with FIXTURE_EXPLICIT the plug-in keeps a per-flow packet count in explicit-atomic
 * flow state; "explicit" picks how it treats its references: "keep" (by the rules),
 * "exchange_in_packet" (also asks for the state in the packet hook, harmlessly), "free_none"
 * (never takes the state out), "free_twice" or "load_in_free".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nv/nv_event.h"
#include "nv/nv_flow_fields.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_flow_state_ref.h"
#include "nv/nv_non_ip.h"
#include "nv/nv_packet.h"
#include "nv/nv_packet_view.h"
#include "nv/nv_plugin.h"
#include "nv/nv_plugin_runtime.h"

#ifndef FIXTURE_ID
#define FIXTURE_ID "dispatch"
#endif

static char g_output[512];
static char g_classify[16] = "miss";
static int g_sni;
static int g_drop;
static int g_fail_worker = -1;
static char g_explicit[32] = "keep";
static int g_non_ip_result;
static int g_verdict = -1;

/* The text after "key": up to the next quote, or a bare value up to a delimiter. */
static int config_value(const char *json, const char *key, char *out, size_t size) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char *at = json != NULL ? strstr(json, pattern) : NULL;
    if (at == NULL) return 0;
    at += strlen(pattern);
    while (*at == ' ') at++;
    const int quoted = *at == '"';
    if (quoted) at++;
    size_t n = 0;
    while (at[n] != '\0' && n + 1 < size && (quoted ? at[n] != '"' : (at[n] != ',' && at[n] != '}'))) n++;
    memcpy(out, at, n);
    out[n] = '\0';
    return 1;
}

static void append_line(const char *line) {
    if (g_output[0] == '\0') return;
    FILE *out = fopen(g_output, "a");
    if (out == NULL) return;
    fputs(line, out);
    fputc('\n', out);
    fclose(out);
}

static int fixture_global_init(const char *config_json) {
    char value[64];
    g_output[0] = '\0';
    config_value(config_json, "output", g_output, sizeof g_output);
    if (config_value(config_json, "classify", value, sizeof value)) snprintf(g_classify, sizeof g_classify, "%s", value);
    g_sni = config_value(config_json, "sni", value, sizeof value) && strcmp(value, "true") == 0;
    g_drop = config_value(config_json, "drop", value, sizeof value) && strcmp(value, "true") == 0;
    if (config_value(config_json, "fail_worker", value, sizeof value)) g_fail_worker = atoi(value);
    if (config_value(config_json, "verdict", value, sizeof value))
        g_verdict = strcmp(value, "allow") == 0   ? NV_VERDICT_ALLOW
                    : strcmp(value, "block") == 0 ? NV_VERDICT_BLOCK
                                                  : NV_VERDICT_SHAPE;
    if (config_value(config_json, "non_ip_result", value, sizeof value)) g_non_ip_result = atoi(value);
    if (config_value(config_json, "explicit", value, sizeof value)) snprintf(g_explicit, sizeof g_explicit, "%s", value);
    append_line("global_init");
    return 0;
}

static void fixture_global_cleanup(void) { append_line("global_cleanup"); }

static int fixture_thread_init(uint32_t worker) {
    char line[64];
    if ((int)worker == g_fail_worker) return -1;
    snprintf(line, sizeof line, "thread_init %u", worker);
    append_line(line);
    return 0;
}

static void fixture_thread_cleanup(uint32_t worker) {
    char line[64];
    snprintf(line, sizeof line, "thread_cleanup %u", worker);
    append_line(line);
}

/* Field ids are FNV-1a hashes of the field names. */
static uint32_t fnv1a(const char *name) {
    uint32_t h = 0x811C9DC5u;
    for (; *name != '\0'; name++) h = (h ^ (uint8_t)*name) * 0x01000193u;
    return h;
}

/* The server_name of a TLS ClientHello record, or 0. */
static int client_hello_sni(const uint8_t *p, size_t n, char *out, size_t size) {
    size_t at = 5 + 4 + 2 + 32;
    if (n < at + 1 || p[0] != 0x16 || p[5] != 0x01) return 0;
    at += 1 + p[at];
    if (at + 2 > n) return 0;
    at += 2 + ((size_t)p[at] << 8 | p[at + 1]);
    if (at + 1 > n) return 0;
    at += 1 + p[at];
    if (at + 2 > n) return 0;
    const size_t end = at + 2 + ((size_t)p[at] << 8 | p[at + 1]);
    at += 2;
    while (at + 4 <= n && at + 4 <= end) {
        const unsigned type = (unsigned)p[at] << 8 | p[at + 1];
        const size_t length = (size_t)p[at + 2] << 8 | p[at + 3];
        at += 4;
        if (type == 0 && at + 5 <= n) {
            const size_t name = (size_t)p[at + 3] << 8 | p[at + 4];
            if (at + 5 + name > n || name + 1 > size) return 0;
            memcpy(out, p + at + 5, name);
            out[name] = '\0';
            return 1;
        }
        at += length;
    }
    return 0;
}

static int fixture_classify(void *state, struct nv_parsed_packet **packet, struct nv_flow **flow, uint32_t direction) {
    (void)state;
    (void)direction;
    char line[96];
    snprintf(line, sizeof line, "classify %u", nv_flow_ref_id(flow));
    append_line(line);
    if (g_sni) {
        char name[256];
        const struct nv_parsed_packet *p = *packet;
        if (p->payload == NULL || !client_hello_sni(p->payload, p->payload_len, name, sizeof name))
            return NV_PLUGIN_CLASSIFY_CLAIM;
        nv_flow_ref_set_hostname(flow, name, (uint32_t)strlen(name));
        nv_flow_publish_field_string(flow, fnv1a("fixture.sni"), name, (uint32_t)strlen(name));
        nv_flow_publish_field_u32(flow, fnv1a("fixture.hello_bytes"), p->payload_len);
        nv_flow_ref_set_classified_family(flow, 11, 11);
        return NV_PLUGIN_CLASSIFY_MATCH;
    }
    if (strcmp(g_classify, "match") == 0) {
        nv_flow_ref_set_classified(flow, 200);
        return NV_PLUGIN_CLASSIFY_MATCH;
    }
    if (strcmp(g_classify, "claim") == 0) {
        nv_flow_ref_set_app(flow, 201);
        return NV_PLUGIN_CLASSIFY_CLAIM;
    }
    return 0;
}

static int fixture_packet(void *state, struct nv_parsed_packet **packet, struct nv_packet_io *io, struct nv_flow **flow,
                          uint32_t direction) {
    (void)state;
    (void)io;
    if (g_output[0] != '\0') {
        char line[2 * 1600 + 64];
        int n = snprintf(line, sizeof line, "packet %u %u ", nv_flow_ref_id(flow), direction);
        const uint8_t *payload = nv_packet_view_payload(packet);
        for (uint16_t i = 0; i < nv_packet_view_payload_len(packet) && n + 3 < (int)sizeof line; i++)
            n += snprintf(line + n, sizeof line - (size_t)n, "%02x", payload[i]);
        append_line(line);
    }
    if (g_verdict >= 0) {
        nv_flow_verdict verdict = {.kind = (uint8_t)g_verdict, .key = 7};
        if (g_verdict == NV_VERDICT_SHAPE) verdict.shape_rate = 1000;
        nv_flow_ref_set_verdict(flow, &verdict);
    }
    return g_drop ? NV_PLUGIN_PACKET_DROP : 0;
}

static int fixture_event(void *state, struct nv_flow **flow, uint8_t direction, uint32_t event_id,
                         const void *payload) {
    (void)state;
    (void)direction;
    char line[320];
    if (event_id == NV_EVENT_TLS_SNI)
        snprintf(line, sizeof line, "event %u %u %s", event_id, nv_flow_ref_id(flow), (const char *)payload);
    else if (event_id == NV_EVENT_FLOW_VERDICT)
        snprintf(line, sizeof line, "event %u %u %u", event_id, nv_flow_ref_id(flow),
                 ((const nv_flow_verdict *)payload)->kind);
    else
        snprintf(line, sizeof line, "event %u %u", event_id, nv_flow_ref_id(flow));
    append_line(line);
    return 0;
}

static void fixture_flow_end(void *state, struct nv_flow **flow) {
    (void)state;
    char line[64];
    snprintf(line, sizeof line, "flow_end %u", nv_flow_ref_id(flow));
    append_line(line);
}

static void fixture_reclaim(void *state) {
    free(state);
    append_line("reclaimed");
}

static int fixture_non_ip(struct nv_non_ip_view *view, struct nv_non_ip_io *io) {
    char line[96];
    const uint8_t *source = nv_non_ip_view_src_mac(view);
    snprintf(line, sizeof line, "non_ip %04x %02x %u %u %u", nv_non_ip_view_ether_type(view),
             source != NULL ? source[5] : 0, nv_non_ip_io_ingress_port(io), nv_non_ip_io_queue_id(io),
             nv_non_ip_view_payload_len(view));
    append_line(line);
    return g_non_ip_result;
}

struct explicit_state {
    uint32_t flow_id;
    uint32_t packets;
};

static int explicit_packet(void *state, struct nv_parsed_packet **packet, struct nv_packet_io *io,
                           struct nv_flow **flow, uint32_t direction) {
    (void)packet;
    (void)io;
    (void)direction;
    const nv_flow_state_ref *ref = state;
    struct explicit_state *mine = nv_plugin_flow_state_load_acquire(ref);
    if (mine == NULL) {
        struct explicit_state *created = calloc(1, sizeof *created);
        void *found = NULL;
        created->flow_id = nv_flow_ref_id(flow);
        if (nv_plugin_flow_state_compare_exchange_from_null(ref, created, &found)) {
            mine = created;
        } else {
            free(created);
            mine = found;
        }
    }
    if (strcmp(g_explicit, "exchange_in_packet") == 0 && nv_plugin_flow_state_exchange_to_null(ref) != NULL)
        append_line("exchange_in_packet took the state");
    __atomic_add_fetch(&mine->packets, 1, __ATOMIC_RELAXED);
    return 0;
}

static void explicit_flow_end(void *state, struct nv_flow **flow) {
    const struct explicit_state *mine = nv_plugin_flow_state_load_acquire(state);
    char line[64];
    snprintf(line, sizeof line, "explicit_end %u %u", nv_flow_ref_id(flow), mine != NULL ? mine->packets : 0);
    append_line(line);
}

static void explicit_free(void *state) {
    const nv_flow_state_ref *ref = state;
    if (strcmp(g_explicit, "free_none") == 0) return;
    if (strcmp(g_explicit, "load_in_free") == 0) nv_plugin_flow_state_load_acquire(ref);
    struct explicit_state *mine = nv_plugin_flow_state_exchange_to_null(ref);
    if (strcmp(g_explicit, "free_twice") == 0) nv_plugin_flow_state_exchange_to_null(ref);
    char line[64];
    snprintf(line, sizeof line, "explicit_free %u", mine != NULL ? mine->flow_id : 0);
    append_line(line);
    free(mine);
}

static int process_state_init(const char *config_json, uint32_t flow_capacity) {
    (void)config_json;
    (void)flow_capacity;
    return 0;
}

static void process_state_step(void) {}

static int process_state_validate(const char *config_json, nv_plugin_config_context *context,
                                  nv_plugin_config_rejection *rejection) {
    (void)config_json;
    (void)context;
    (void)rejection;
    return 0;
}

static int fixture_config_update(const char *config_json, nv_plugin_config_context *context,
                                 nv_plugin_config_rejection *rejection) {
    (void)context;
    char value[32] = "accept";
    config_value(config_json, "update", value, sizeof value);
    append_line(value);
    if (strcmp(value, "replace") == 0) {
        nv_plugin_config_retire_state(malloc(16), fixture_reclaim);
        return 0;
    }
    if (strncmp(value, "reject", 6) == 0) {
        const char *reason = strcmp(value, "reject") == 0 ? "bad_value" : "Bad value";
        rejection->length = (uint32_t)strlen(reason);
        memcpy(rejection->reason, reason, rejection->length);
        return 1;
    }
    if (strcmp(value, "no_retire") != 0) nv_plugin_config_retire_state(NULL, NULL);
    return 0;
}

/* One event id listed 128 times: more routes than an image holds. */
#define FIXTURE_EIGHT_SNI 3, 3, 3, 3, 3, 3, 3, 3
#define FIXTURE_64_SNI FIXTURE_EIGHT_SNI, FIXTURE_EIGHT_SNI, FIXTURE_EIGHT_SNI, FIXTURE_EIGHT_SNI, \
    FIXTURE_EIGHT_SNI, FIXTURE_EIGHT_SNI, FIXTURE_EIGHT_SNI, FIXTURE_EIGHT_SNI
#define FIXTURE_128_SNI FIXTURE_64_SNI, FIXTURE_64_SNI

#ifdef FIXTURE_EVENTS
static const int32_t fixture_subscribes[] = {FIXTURE_EVENTS, -1};
#endif
#ifdef FIXTURE_REQUIRES
static const char *const fixture_requires[] = {FIXTURE_REQUIRES, NULL};
#endif

const struct nv_plugin nv_plugin = {
    .sdk_version = NV_PLUGIN_SDK_VERSION,
    .abi_version = NV_PLUGIN_ABI_VERSION,
    .id = FIXTURE_ID,
    .version = "1.0.0",
    .description = "dispatch test plug-in",
#ifdef FIXTURE_REQUIRES
    .requires_ = fixture_requires,
#endif
    .global_init = fixture_global_init,
    .global_cleanup = fixture_global_cleanup,
    .thread_init = fixture_thread_init,
    .thread_cleanup = fixture_thread_cleanup,
#ifdef FIXTURE_CONFIG_UPDATE
    .config_update = fixture_config_update,
#endif
#ifdef FIXTURE_CLASSIFY_ORDER
    .classify = {.order = FIXTURE_CLASSIFY_ORDER,
#ifdef FIXTURE_CLASSIFY_PORT
                 .port_filter = FIXTURE_CLASSIFY_PORT,
#endif
                 .handle = fixture_classify},
#endif
#ifdef FIXTURE_MATCH_FILTER
    .packet = {.order = 0, .match_filter = FIXTURE_MATCH_FILTER, .handle = fixture_packet},
#endif
#ifdef FIXTURE_NON_IP_ORDER
    .non_ip = {.order = FIXTURE_NON_IP_ORDER, .handle = fixture_non_ip},
#endif
#ifdef FIXTURE_EXPLICIT
    .packet = {.order = 0, .handle = explicit_packet},
    .flow_end = explicit_flow_end,
    .flow_free = explicit_free,
    .flow_state_mode = NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC,
    .process_state_init = process_state_init,
    .process_state_quiesce = process_state_step,
    .process_state_cleanup = process_state_step,
    .process_state_validate_config = process_state_validate,
#endif
#ifdef FIXTURE_EVENTS
    .event = {.order = 0, .subscribes = fixture_subscribes, .handle = fixture_event},
    .flow_end = fixture_flow_end,
#endif
};
