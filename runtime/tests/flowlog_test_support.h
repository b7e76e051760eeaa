#pragma once

/* A scriptable back end for logger tests: records the operations it receives and fails them
 * on request, registered through the back-end registry like any other type. */

#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "flowlog/flowlog_internal.h"

namespace flowlogtest {

struct Script {
    std::mutex mu;
    std::vector<std::string> ops;
    std::vector<nv_flowlog_record> records;
    std::vector<nv_flowlog_names> names;
    bool fail_writes = false;
    bool fail_flush = false;
    bool fail_reopen = false;
    bool advise_reopen = true;
    int reopens = 0;

    void note(const char *op) {
        std::lock_guard<std::mutex> lock(mu);
        ops.emplace_back(op);
    }
    size_t count(const std::string &op) {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (const std::string &o : ops) n += o == op;
        return n;
    }
};

inline int script_init(const struct cJSON *, void **state) {
    *state = nullptr;
    return 0;
}
inline int script_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<Script *>(state);
    std::lock_guard<std::mutex> lock(s->mu);
    s->ops.emplace_back("write");
    if (s->fail_writes) return NV_BACKEND_EWRITE;
    s->records.push_back(*record);
    s->names.push_back(*names);
    return 0;
}
inline void script_destroy(void *) {}
inline int script_flush(void *state) {
    auto *s = static_cast<Script *>(state);
    s->note("flush");
    return s->fail_flush ? NV_BACKEND_EFLUSH : 0;
}
inline int script_reopen(void *state) {
    auto *s = static_cast<Script *>(state);
    s->note("reopen");
    std::lock_guard<std::mutex> lock(s->mu);
    ++s->reopens;
    return s->fail_reopen ? NV_BACKEND_FAIL : 0;
}
inline int script_last_error(void *state, int32_t *code, char *buf, size_t size, bool *advised) {
    auto *s = static_cast<Script *>(state);
    *code = 28;
    if (buf != nullptr && size != 0) std::snprintf(buf, size, "disk full");
    *advised = s->advise_reopen;
    return 0;
}
inline void script_drain(void *state) { static_cast<Script *>(state)->note("drain"); }

inline const nv_backend_type kScriptType = {
    "t_script",    "scriptable test back end",
    nullptr,       script_init,
    script_write,  script_destroy,
    script_flush,  nullptr,
    script_reopen, script_last_error,
    script_drain,
};

/* Adds a scripted back end to a logger that is not running. */
inline nv_flowlog_backend *add_script(nv_flowlog *logger, Script *script, const char *name = "scripted") {
    nv_backend_register(&kScriptType);
    if (nv_flowlog_add_backend(logger, kScriptType.name, nullptr) != 0) return nullptr;
    nv_flowlog_backend *b = logger->backends[logger->backend_count - 1];
    b->state = script;
    std::snprintf(b->name, sizeof b->name, "%s", name);
    return b;
}

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;
inline Json parse(const std::string &text) { return Json(cJSON_Parse(text.c_str())); }

} /* namespace flowlogtest */
