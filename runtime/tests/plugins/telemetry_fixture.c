/*
 * The telemetry test plug-in. Compile definitions pick its id and what its telemetry_init
 * registers: FIXTURE_COMMANDS extra commands "<id> cmd <n>", FIXTURE_SERVICES services
 * "<id>.svc<n>", FIXTURE_TAKE_VERSION also claims "show version", FIXTURE_FAIL_INIT makes
 * telemetry_init fail after registering; FIXTURE_STATS_BYTES gives it a get_stats hook that
 * answers a block of that size, as the DHCP and DNS modules do. It links nothing: runtime
 * calls resolve against the loading program.
 *
 * Commands: "<id> echo" answers the parameter text it received; "<id> fail" writes a reply
 * and returns -1; "<id> probe" reports what registrations outside the scope returned.
 * Services: "<id>.echo" copies the request; "<id>.liar" reports two bytes more than fit.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "nv/nv_plugin.h"
#include "nv/nv_telemetry.h"

#ifndef FIXTURE_ID
#define FIXTURE_ID "telemetry"
#endif
#ifndef FIXTURE_COMMANDS
#define FIXTURE_COMMANDS 0
#endif
#ifndef FIXTURE_SERVICES
#define FIXTURE_SERVICES 0
#endif

static struct nv_telemetry *g_registry;
static int g_version_result = 1;
static int g_thread_result = 1;

static int echo(struct nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    char quoted[512];
    size_t n = 0;
    quoted[n++] = '"';
    for (const char *p = params != NULL ? params : ""; *p != '\0' && n + 8 < sizeof quoted; p++) {
        if (*p == '"' || *p == '\\') quoted[n++] = '\\';
        quoted[n++] = *p;
    }
    quoted[n++] = '"';
    quoted[n] = '\0';
    snprintf(reply, capacity, "{\"status\":\"ok\",\"data\":{\"params\":%s,\"null\":%s}}", quoted,
             params == NULL ? "true" : "false");
    return 0;
}

static int fail(struct nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    snprintf(reply, capacity, "{\"status\":\"ok\"}");
    return -1;
}

static int probe(struct nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)params;
    const int outside = nv_telemetry_register_command(registry, FIXTURE_ID " late", echo, NULL);
    snprintf(reply, capacity, "{\"status\":\"ok\",\"data\":{\"outside\":%d,\"other_thread\":%d,\"version\":%d}}",
             outside, g_thread_result, g_version_result);
    return 0;
}

static int echo_service(const void *request, size_t request_len, void *response, size_t capacity,
                        size_t *response_len) {
    if (request_len > capacity) return 7;
    if (request_len != 0) memcpy(response, request, request_len);
    *response_len = request_len;
    return 3;
}

static int liar_service(const void *request, size_t request_len, void *response, size_t capacity,
                        size_t *response_len) {
    (void)request;
    (void)request_len;
    (void)response;
    *response_len = capacity + 2;
    return 0;
}

static void *register_from_thread(void *argument) {
    (void)argument;
    g_thread_result = nv_telemetry_register_command(g_registry, FIXTURE_ID " thread", echo, NULL);
    return NULL;
}

static int fixture_telemetry_init(struct nv_telemetry *registry) {
    g_registry = registry;
    int result = 0;
    if (nv_telemetry_register_command(registry, FIXTURE_ID " echo", echo, "Echo the parameter text") != 0) result = -1;
    if (nv_telemetry_register_command(registry, FIXTURE_ID " fail", fail, NULL) != 0) result = -1;
    if (nv_telemetry_register_command(registry, FIXTURE_ID " probe", probe, NULL) != 0) result = -1;
    if (nv_telemetry_register_service(registry, FIXTURE_ID ".echo", echo_service) != 0) result = -1;
    if (nv_telemetry_register_service(registry, FIXTURE_ID ".liar", liar_service) != 0) result = -1;
    for (int i = 0; i < FIXTURE_COMMANDS; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s cmd %d", FIXTURE_ID, i);
        nv_telemetry_register_command(registry, name, echo, NULL);
    }
    for (int i = 0; i < FIXTURE_SERVICES; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s.svc%d", FIXTURE_ID, i);
        nv_telemetry_register_service(registry, name, echo_service);
    }
    pthread_t thread;
    if (pthread_create(&thread, NULL, register_from_thread, NULL) == 0) pthread_join(thread, NULL);
#ifdef FIXTURE_TAKE_VERSION
    /* Ignores the refusal on purpose: the scope still remembers it. */
    g_version_result = nv_telemetry_register_command(registry, "show version", echo, NULL);
#endif
#ifdef FIXTURE_FAIL_INIT
    result = -1;
#endif
    return result;
}

#ifdef FIXTURE_REQUIRES
static const char *const fixture_requires[] = {FIXTURE_REQUIRES, NULL};
#endif

#ifdef FIXTURE_STATS_BYTES
/* A statistics block of exactly FIXTURE_STATS_BYTES: FIXTURE_STATS_U32_HEAD 32-bit words
 * 101, 102, … then 64-bit words 1, 2, … to the end. */
static int fixture_get_stats(void *buffer, size_t size) {
    if (size != FIXTURE_STATS_BYTES) return -1;
    unsigned char *bytes = buffer;
    size_t at = 0;
    for (uint32_t i = 0; i < FIXTURE_STATS_U32_HEAD; i++, at += 4) {
        const uint32_t v = 101 + i;
        memcpy(bytes + at, &v, sizeof v);
    }
    for (uint64_t v = 1; at + 8 <= size; v++, at += 8) memcpy(bytes + at, &v, sizeof v);
    return 0;
}
#endif

const struct nv_plugin nv_plugin = {
    .sdk_version = NV_PLUGIN_SDK_VERSION,
    .abi_version = NV_PLUGIN_ABI_VERSION,
    .id = FIXTURE_ID,
    .version = "2.0.0",
    .description = "telemetry test plug-in",
#ifdef FIXTURE_REQUIRES
    .requires_ = fixture_requires,
#endif
    .telemetry_init = fixture_telemetry_init,
#ifdef FIXTURE_STATS_BYTES
    .get_stats = fixture_get_stats,
#endif
};
