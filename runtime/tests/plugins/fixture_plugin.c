/*
 * The test plug-in. One source, built into several shared objects whose compile definitions
 * pick the identity, the hooks and how the exported descriptor sits in the image. It links
 * nothing: its runtime calls resolve against the test program that loads it.
 */
#include <string.h>

#include "nv/nv_plugin.h"
#include "nv/nv_plugin_runtime.h"

#ifndef FIXTURE_ID
#define FIXTURE_ID "flow-sharing"
#endif
#ifndef FIXTURE_VERSION
#define FIXTURE_VERSION "1.0.0"
#endif
#ifndef FIXTURE_SDK_VERSION
#define FIXTURE_SDK_VERSION NV_PLUGIN_SDK_VERSION
#endif

/* What global_init saw: the runtime's current plug-in, whether the runtime took it for the
 * signatures plug-in in its global-init scope, and the configuration text. */
void *fixture_seen_entry;
int fixture_seen_signatures_scope = -1;
char fixture_seen_config[256];
int fixture_global_init_calls;

#ifdef FIXTURE_PADDING
/* Makes the image as large as a real plug-in for the load benchmark. */
__attribute__((used)) static const unsigned char fixture_padding[FIXTURE_PADDING] = {1};
#endif

/* The hooks; the short-section variant has no descriptor that points to them. */
__attribute__((unused)) static int fixture_global_init(const char *config_json) {
    fixture_global_init_calls++;
    fixture_seen_entry = nv_runtime_current_plugin();
    fixture_seen_signatures_scope = nv_runtime_in_signatures_global_init_internal();
    strncpy(fixture_seen_config, config_json != NULL ? config_json : "", sizeof fixture_seen_config - 1);
#ifdef FIXTURE_GLOBAL_INIT_FAILS
    return 1;
#else
    return 0;
#endif
}

__attribute__((unused)) static void fixture_global_cleanup(void) {}

__attribute__((unused)) static int fixture_telemetry_init(struct nv_telemetry *registry) {
    (void)registry;
    return 0;
}

#ifdef FIXTURE_FLOW_STATE
static int fixture_state;
static void *fixture_flow_alloc(uint32_t worker, uint32_t flow_id) {
    (void)worker;
    (void)flow_id;
    return &fixture_state;
}
static void fixture_flow_free(void *state) { (void)state; }
static int fixture_process_init(const char *config_json, uint32_t capacity) {
    (void)config_json;
    (void)capacity;
    return 0;
}
static void fixture_process_hook(void) {}
static int fixture_process_validate(const char *config_json, nv_plugin_config_context *context,
                                    nv_plugin_config_rejection *rejection) {
    (void)config_json;
    (void)context;
    (void)rejection;
    return 0;
}
#endif

#define FIXTURE_DESCRIPTOR_FIELDS                                                                                      \
    .sdk_version = FIXTURE_SDK_VERSION, .abi_version = NV_PLUGIN_ABI_VERSION, .id = FIXTURE_ID,                         \
    .version = FIXTURE_VERSION, .description = "test plug-in", .global_init = fixture_global_init,                     \
    .global_cleanup = fixture_global_cleanup, .telemetry_init = fixture_telemetry_init

#ifdef FIXTURE_FLOW_STATE
#define FIXTURE_STATE_FIELDS                                                                                           \
    , .flow_alloc = fixture_flow_alloc, .flow_free = fixture_flow_free, .process_state_init = fixture_process_init,    \
      .process_state_quiesce = fixture_process_hook, .process_state_cleanup = fixture_process_hook,                     \
      .process_state_validate_config = fixture_process_validate
#else
#define FIXTURE_STATE_FIELDS
#endif

#define FIXTURE_TEXT(x) #x
#define FIXTURE_STRING(x) FIXTURE_TEXT(x)

#if defined(FIXTURE_SHORT_SECTION)
/* A 16-byte object alone in its section: no room for the descriptor. */
__asm__(".section .nvshort,\"a\"\n.globl nv_plugin\n.type nv_plugin,@object\n.size nv_plugin,16\n"
        "nv_plugin:\n.zero 16\n.previous\n");
#elif defined(FIXTURE_DECLARED_SIZE)
/* A full descriptor whose symbol declares another size. */
__asm__(".globl nv_plugin\n.type nv_plugin,@object\n.size nv_plugin," FIXTURE_STRING(FIXTURE_DECLARED_SIZE) "\n"
        ".set nv_plugin,fixture_descriptor\n");
__attribute__((used)) static const struct nv_plugin fixture_descriptor = {FIXTURE_DESCRIPTOR_FIELDS};
#elif defined(FIXTURE_SYMVER)
/* Two versioned definitions of the one name. */
const struct nv_plugin fixture_descriptor_v1 = {FIXTURE_DESCRIPTOR_FIELDS};
const struct nv_plugin fixture_descriptor_v2 = {FIXTURE_DESCRIPTOR_FIELDS};
__asm__(".symver fixture_descriptor_v1,nv_plugin@FIXTURE_1\n.symver fixture_descriptor_v2,nv_plugin@@FIXTURE_2\n");
#elif defined(FIXTURE_HIDDEN)
__attribute__((used, visibility("hidden"))) const struct nv_plugin nv_plugin = {FIXTURE_DESCRIPTOR_FIELDS};
#else
const struct nv_plugin nv_plugin = {FIXTURE_DESCRIPTOR_FIELDS FIXTURE_STATE_FIELDS};
#endif
