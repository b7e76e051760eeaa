/*
 * A test plug-in that names TCP flows the way a classification plug-in does: each TCP flow
 * it is asked about becomes HTTP/1.1 (base HTTP), gets a host name, the process fields
 * "flow.process.pid", "flow.process.name" and "flow.process.application_id", and the
 * classifier value "risk"="high" and score "threat"="tense" of the dictionary it publishes
 * at start.
 *
 * Config key "live_output" (a file): a thread of its own plays the live service, sampling the
 * live table every 20 ms and replacing the file with one JSON line per sampled flow: the live
 * record's process fields and names, and the flow's JSON as the live table renders it.
 * It links nothing: runtime calls resolve against the loading program.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_flow_fields.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_live.h"
#include "nv/nv_plugin.h"

static uint32_t g_generation;
static char g_live_output[512];
static pthread_t g_watcher;
static int g_watching;
static volatile int g_stop;

static uint32_t fnv1a(const char *name) {
    uint32_t h = 0x811C9DC5u;
    for (; *name != '\0'; name++) h = (h ^ (uint8_t)*name) * 0x01000193u;
    return h;
}

static void config_text(const char *json, const char *key, char *out, size_t size) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char *at = json != NULL ? strstr(json, pattern) : NULL;
    out[0] = '\0';
    if (at == NULL || (at = strchr(at + strlen(pattern), '"')) == NULL) return;
    const char *end = strchr(++at, '"');
    if (end == NULL || (size_t)(end - at) >= size) return;
    memcpy(out, at, (size_t)(end - at));
    out[end - at] = '\0';
}

static void pause_ms(long ms) {
    struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, NULL);
}

static void write_record(FILE *out, uint32_t session, const nv_live_record *r) {
    static char json[16384];
    nv_classifier_names classifiers;
    nv_score_names scores;
    const int length = nv_live_flow_json(session, r->creation_seq, json, sizeof json);
    if (length <= 0) return;
    if (json[length - 1] == '\n') json[length - 1] = '\0';
    const int named = nv_live_classifier_names(r, &classifiers);
    const int scored = nv_live_score_names(r, &scores);
    fprintf(out,
            "{\"seq\":%llu,\"src_port\":%u,\"pid\":%u,\"process\":\"%s\",\"process_app\":\"%s\","
            "\"classifier\":[\"%s\",\"%s\"],\"score\":[\"%s\",\"%s\"],\"revision\":\"%s\",\"named\":%d,"
            "\"scored\":%d,\"flow\":%s}\n",
            (unsigned long long)r->creation_seq, r->src_port, r->process_id, r->process_name, r->process_app_id,
            classifiers.classifiers[0].name, classifiers.classifiers[0].value, scores.scores[0], scores.levels[0],
            classifiers.revision, named, scored, json);
}

static void write_sample(uint32_t session, const nv_live_record *records, uint32_t count) {
    char temporary[600];
    snprintf(temporary, sizeof temporary, "%s.part", g_live_output);
    FILE *out = fopen(temporary, "w");
    if (out == NULL) return;
    for (uint32_t i = 0; i < count; i++) write_record(out, session, &records[i]);
    fclose(out);
    rename(temporary, g_live_output);
}

static void *watch(void *unused) {
    (void)unused;
    uint32_t session = 0;
    nv_live_session_info info;
    nv_live_record *records = NULL;
    while (!g_stop) {
        if (session == 0 && nv_live_start(64, &session, &info) != 0) {
            session = 0;
            pause_ms(10);
            continue;
        }
        if (records == NULL) records = calloc(info.max_flows, sizeof *records);
        nv_live_counts counts;
        if (records != NULL && nv_live_sample(session, records, info.max_flows, &counts) == 0)
            write_sample(session, records, counts.written);
        else
            session = 0;
        pause_ms(20);
    }
    if (session != 0) nv_live_stop(session);
    free(records);
    return NULL;
}

static int naming_global_init(const char *config_json) {
    static const nv_dictionary_text values[] = {{"low", 3}, {"high", 4}};
    static const nv_dictionary_text levels[] = {{"calm", 4}, {"tense", 5}};
    nv_classifier_dictionary dictionary;
    memset(&dictionary, 0, sizeof dictionary);
    memcpy(dictionary.revision, "00000000000000c1", 17);
    dictionary.classifier_count = 1;
    dictionary.classifiers[0] = (nv_dictionary_classifier){{"risk", 4}, values, 2};
    dictionary.score_count = 1;
    dictionary.scores[0] = (nv_dictionary_score){{"threat", 6}, levels, 2};
    if (nv_classifier_dictionary_publish(&dictionary, &g_generation) != 0) return -1;

    config_text(config_json, "live_output", g_live_output, sizeof g_live_output);
    g_stop = 0;
    if (g_live_output[0] != '\0') {
        if (pthread_create(&g_watcher, NULL, watch, NULL) != 0) return -1;
        g_watching = 1;
    }
    return 0;
}

static void naming_global_cleanup(void) {
    if (!g_watching) return;
    g_stop = 1;
    pthread_join(g_watcher, NULL);
    g_watching = 0;
}

static int naming_classify(void *state, struct nv_parsed_packet **packet, struct nv_flow **flow, uint32_t direction) {
    (void)state;
    (void)packet;
    (void)direction;
    static const char host[] = "naming.example", process[] = "curl", app[] = "org.example.curl";
    nv_flow_ref_set_classified_family(flow, 10, 21);
    nv_flow_ref_set_hostname(flow, host, sizeof host - 1);
    nv_flow_publish_field_u32(flow, fnv1a("flow.process.pid"), 4242);
    nv_flow_publish_field_string(flow, fnv1a("flow.process.name"), process, sizeof process - 1);
    nv_flow_publish_field_string(flow, fnv1a("flow.process.application_id"), app, sizeof app - 1);
    nv_flow_ref_adopt_classifier_generation(flow, g_generation);
    nv_flow_ref_set_classifier(flow, 0, 2);
    nv_flow_ref_set_score(flow, 0, 7, 2);
    return NV_PLUGIN_CLASSIFY_MATCH;
}

const struct nv_plugin nv_plugin = {
    .sdk_version = NV_PLUGIN_SDK_VERSION,
    .abi_version = NV_PLUGIN_ABI_VERSION,
    .id = "naming",
    .version = "1.0.0",
    .description = "Flow naming test plug-in",
    .global_init = naming_global_init,
    .global_cleanup = naming_global_cleanup,
    .classify = {.order = 10, .proto_filter = 6, .handle = naming_classify},
};
