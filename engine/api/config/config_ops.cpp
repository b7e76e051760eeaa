/* The seven operations as the control thread runs them, each writing its outcome into the job. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api_json.h"
#include "api/api_routes.h"
#include "api/config/config_job.h"
#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"
#include "nv/nv_running_config.h"

namespace nvconf {

namespace {

constexpr char kOutOfMemory[] = "out of memory";
constexpr size_t kApplyMessageBytes = 256;

struct Current {
    nv_config_file file{};
    ~Current() { nv_config_file_free(&file); }
};

struct Tree {
    cJSON *node;
    explicit Tree(cJSON *n = nullptr) : node(n) {}
    ~Tree() { cJSON_Delete(node); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
};

const char *config_path() { return nv_config_get()->config_path; }
const char *history_dir() { return nv_config_get()->config_history_dir; }

bool text_is_utf8(const char *text, size_t length) {
    return memchr(text, '\0', length) == nullptr &&
           nv_api_utf8_valid(reinterpret_cast<const unsigned char *>(text), length);
}

bool contains(const cJSON *array, const char *key) {
    const cJSON *item;
    cJSON_ArrayForEach(item, array) {
        if (cJSON_IsString(item) && strcmp(item->valuestring, key) == 0) return true;
    }
    return false;
}

bool append(cJSON *array, const char *key) {
    cJSON *item = cJSON_CreateString(key);
    if (item == nullptr || !cJSON_AddItemToArray(array, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool append_all(cJSON *array, const cJSON *from) {
    const cJSON *item;
    cJSON_ArrayForEach(item, from) {
        if (!append(array, item->valuestring)) return false;
    }
    return true;
}

bool is_api_key(const char *key) { return strcmp(key, "api") == 0 || strncmp(key, "api.", 4) == 0; }

/* Live and restart keys between the running configuration and a candidate; false when they
 * cannot be told apart. */
bool classify(const cJSON *running, const cJSON *candidate, Tree *live, Tree *restart) {
    live->node = cJSON_CreateArray();
    restart->node = cJSON_CreateArray();
    return live->node != nullptr && restart->node != nullptr &&
           nv_config_reload_classify(running, candidate, live->node, restart->node) == 0;
}

/* Every key that still differs from the running configuration: restart keys, then live keys. */
bool pending_keys(const cJSON *running, const cJSON *candidate, cJSON *out) {
    Tree live, restart;
    if (!classify(running, candidate, &live, &restart)) return false;
    return append_all(out, restart.node) && append_all(out, live.node);
}

/* The u64 as an exact JSON number. */
bool add_u64_number(cJSON *object, const char *name, uint64_t value) {
    char text[24];
    nv_api_u64_format(value, text);
    return cJSON_AddRawToObject(object, name, text) != nullptr;
}

/* Reads the file (with the size limit) and notes it in the history. */
bool read_current(Job *job, nv_config_file *file, bool required) {
    const int rc = nv_config_file_read(config_path(), NV_CONFIG_STORE_MAX_BYTES, file);
    if (rc != 0) {
        if (!required) return false;
        if (rc == ELOOP) {
            job->fail("capability_unavailable", "the config file is a symlink, which nv-dpi does not follow");
        } else if (rc == EFBIG) {
            char message[96];
            snprintf(message, sizeof message, "the config file is larger than %u bytes", NV_CONFIG_STORE_MAX_BYTES);
            job->fail("capability_unavailable", message);
        } else {
            job->fail("internal_error", "the config file could not be read: " + error_text(rc));
        }
        return false;
    }
    const int noted = nv_config_history_note(history_dir(), file, nv_config_running_version());
    if (noted != 0) log_history_failure(history_dir(), file->version, noted);
    return true;
}

void fail_history_read(Job *job, int rc, const char *version) {
    if (rc == ENOENT) job->fail("not_found", std::string("the config history has no version ") + version);
    else job->fail("internal_error", "the config history could not be read: " + error_text(rc));
}

void op_get(Job *job) {
    Current current;
    if (!read_current(job, &current.file, true)) return;
    if (!text_is_utf8(current.file.text, current.file.length)) {
        job->fail("capability_unavailable", "the config file is not UTF-8 text");
        return;
    }
    Tree pending(cJSON_CreateArray());
    Tree file_tree(nv_config_parse_jsonc(current.file.text, current.file.length));
    const cJSON *running = nv_running_config_engine_json();
    if (pending.node == nullptr) return job->fail("internal_error", kOutOfMemory);
    if (cJSON_IsObject(file_tree.node) && running != nullptr) {
        Tree keys(cJSON_CreateArray());
        if (keys.node == nullptr) return job->fail("internal_error", kOutOfMemory);
        if (pending_keys(running, file_tree.node, keys.node)) std::swap(pending.node, keys.node);
    }
    if (api_reload_rejected() && !contains(pending.node, "api") && !append(pending.node, "api"))
        return job->fail("internal_error", kOutOfMemory);

    Tree data(cJSON_CreateObject());
    const char *running_version = nv_config_running_version();
    cJSON *locked = cJSON_CreateArray();
    bool ok = data.node != nullptr && locked != nullptr;
    for (size_t i = 0; ok && i < nv_config_locked_key_count; ++i) ok = append(locked, nv_config_locked_keys[i]);
    ok = ok && cJSON_AddStringToObject(data.node, "path", config_path()) != nullptr &&
         cJSON_AddStringToObject(data.node, "version", current.file.version) != nullptr &&
         (running_version != nullptr && running_version[0] != '\0'
              ? cJSON_AddStringToObject(data.node, "running_version", running_version)
              : cJSON_AddNullToObject(data.node, "running_version")) != nullptr &&
         cJSON_AddStringToObject(data.node, "text", current.file.text) != nullptr &&
         cJSON_AddItemToObject(data.node, "restart_required", pending.node);
    if (ok) pending.node = nullptr;
    ok = ok && cJSON_AddItemToObject(data.node, "locked", locked);
    if (ok) locked = nullptr;
    ok = ok && cJSON_AddNumberToObject(data.node, "max_bytes", NV_CONFIG_STORE_MAX_BYTES) != nullptr;
    cJSON_Delete(locked);
    if (!ok) return job->fail("internal_error", kOutOfMemory);
    job->result = data.node;
    data.node = nullptr;
    memcpy(job->etag, current.file.version, sizeof job->etag);
}

void op_validate(Job *job) {
    Current current;
    const bool have_file = nv_config_file_read(config_path(), NV_CONFIG_STORE_MAX_BYTES, &current.file) == 0;
    Tree candidate(accept_candidate(job, have_file ? &current.file : nullptr));
    if (candidate.node == nullptr) return;
    const cJSON *running = nv_running_config_engine_json();
    if (running == nullptr) return job->fail("capability_unavailable", "the running configuration is not available");
    Tree live, restart;
    if (!classify(running, candidate.node, &live, &restart)) return job->fail("internal_error", kOutOfMemory);
    Tree data(cJSON_CreateObject());
    bool ok = data.node != nullptr && cJSON_AddTrueToObject(data.node, "valid") != nullptr &&
              cJSON_AddItemToObject(data.node, "live", live.node);
    if (ok) live.node = nullptr;
    ok = ok && cJSON_AddItemToObject(data.node, "restart_required", restart.node);
    if (ok) restart.node = nullptr;
    if (!ok) return job->fail("internal_error", kOutOfMemory);
    job->result = data.node;
    data.node = nullptr;
}

struct LiveOutcome {
    bool applied = false; /* the live-apply function reloaded the engine */
    bool api_ok = true;   /* no API reload was needed, or it succeeded */
    std::string message;
};

LiveOutcome apply_live(bool api_changed, bool api_rejected) {
    LiveOutcome outcome;
    const nv_api_engine_config_apply_fn apply = apply_function();
    if (apply == nullptr) {
        outcome.message = "live apply is not available in this process";
    } else {
        char message[kApplyMessageBytes] = {};
        if (apply(message, sizeof message) != 0) {
            message[sizeof message - 1] = '\0';
            outcome.message = message[0] != '\0' ? message : "the reload was rejected";
        } else {
            outcome.applied = true;
        }
    }
    if (outcome.applied && (api_changed || api_rejected)) {
        const int rc = nv_api_routes_reload();
        if (rc != 0) {
            outcome.api_ok = false;
            outcome.message = "the api section was not applied (" + error_text(rc) + "); the previous listeners serve";
        }
    }
    if (!outcome.message.empty()) NV_LOG_WARNING("api", "config live apply failed: %s", outcome.message.c_str());
    return outcome;
}

void op_save(Job *job, nv_api_job *step) {
    Current current;
    if (!read_current(job, &current.file, true)) return;
    if (strcmp(job->if_match, current.file.version) != 0) {
        cJSON *details = cJSON_CreateObject();
        if (details != nullptr) cJSON_AddStringToObject(details, "version", current.file.version);
        return job->fail("revision_conflict", "If-Match does not name the config file's current version", details);
    }
    if (job->op == Op::rollback) {
        const int rc = nv_config_history_read(history_dir(), job->version, &job->text, &job->length);
        if (rc != 0) return fail_history_read(job, rc, job->version);
    } else if (nv_config_version_of(job->text, job->length, job->version) != 0) {
        return job->fail("internal_error", kOutOfMemory);
    }

    Tree candidate(accept_candidate(job, &current.file));
    if (candidate.node == nullptr) return;
    const cJSON *running = nv_running_config_engine_json();
    if (running == nullptr) return job->fail("capability_unavailable", "the running configuration is not available");
    Tree live, restart;
    if (!classify(running, candidate.node, &live, &restart)) return job->fail("internal_error", kOutOfMemory);
    if (nv_api_job_stop_requested(step))
        return job->fail("deadline_exceeded", "the save was stopped before writing; nothing changed");

    if (strcmp(job->version, current.file.version) != 0) {
        const int rc =
            nv_config_file_replace(config_path(), job->text, job->length, current.file.mode, current.file.gid);
        if (rc != 0) {
            const char *hint = rc == EACCES || rc == EPERM
                                   ? " (nv-dpi must own the config file and be able to write its directory)"
                                   : "";
            return job->fail("internal_error", "the config file could not be written: " + error_text(rc) + hint);
        }
        NV_LOG_INFO("api", "config %s saved through the API: version %.12s (was %.12s)", config_path(), job->version,
                    current.file.version);
        const int recorded =
            nv_config_history_record(history_dir(), job->text, job->length, job->version, NV_CONFIG_SOURCE_API);
        if (recorded != 0) log_history_failure(history_dir(), job->version, recorded);
    }

    bool api_changed = false;
    const cJSON *key;
    cJSON_ArrayForEach(key, live.node) api_changed = api_changed || is_api_key(key->valuestring);
    const bool api_rejected = api_reload_rejected();
    const LiveOutcome outcome = apply_live(api_changed, api_rejected);
    const bool all_ok = outcome.applied && outcome.api_ok;

    Tree restart_required(cJSON_CreateArray()), applied_live(cJSON_CreateArray());
    const cJSON *now_running = nv_running_config_engine_json();
    if (restart_required.node == nullptr || applied_live.node == nullptr ||
        (now_running != nullptr && !pending_keys(now_running, candidate.node, restart_required.node)))
        return job->fail("internal_error", kOutOfMemory);
    bool ok = true;
    cJSON_ArrayForEach(key, live.node) {
        const char *name = key->valuestring;
        if (contains(restart_required.node, name) || contains(applied_live.node, name)) continue;
        const bool to_live = all_ok || (outcome.applied && !is_api_key(name));
        ok = ok && append(to_live ? applied_live.node : restart_required.node, name);
    }
    if (api_rejected && !api_changed) {
        cJSON *target = all_ok ? applied_live.node : restart_required.node;
        if (!contains(target, "api")) ok = ok && append(target, "api");
    }

    Tree data(cJSON_CreateObject());
    cJSON *live_apply = cJSON_CreateObject();
    ok = ok && data.node != nullptr && live_apply != nullptr &&
         cJSON_AddStringToObject(data.node, "version", job->version) != nullptr &&
         cJSON_AddStringToObject(data.node, "previous_version", current.file.version) != nullptr &&
         cJSON_AddItemToObject(data.node, "applied_live", applied_live.node);
    if (ok) applied_live.node = nullptr;
    ok = ok && cJSON_AddItemToObject(data.node, "restart_required", restart_required.node);
    if (ok) restart_required.node = nullptr;
    ok = ok && cJSON_AddBoolToObject(live_apply, "ok", all_ok) != nullptr &&
         (all_ok ? cJSON_AddNullToObject(live_apply, "message")
                 : cJSON_AddStringToObject(live_apply, "message", outcome.message.c_str())) != nullptr &&
         cJSON_AddItemToObject(data.node, "live_apply", live_apply);
    if (ok) live_apply = nullptr;
    cJSON_Delete(live_apply);
    if (!ok) return job->fail("internal_error", kOutOfMemory);
    job->result = data.node;
    data.node = nullptr;
    memcpy(job->etag, job->version, sizeof job->etag);
}

void op_history(Job *job) {
    Current current;
    read_current(job, &current.file, false);
    nv_config_history_entries list;
    const int rc = nv_config_history_list(history_dir(), &list);
    if (rc != 0) return job->fail("internal_error", "the config history could not be read: " + error_text(rc));
    Tree data(cJSON_CreateObject());
    cJSON *entries = data.node != nullptr ? cJSON_AddArrayToObject(data.node, "entries") : nullptr;
    bool ok = entries != nullptr;
    for (size_t i = 0; ok && i < list.count; ++i) {
        const nv_config_history_entry &e = list.entries[i];
        cJSON *entry = cJSON_CreateObject();
        ok = entry != nullptr && cJSON_AddItemToArray(entries, entry);
        if (!ok) cJSON_Delete(entry);
        ok = ok && cJSON_AddStringToObject(entry, "version", e.version) != nullptr &&
             add_u64_number(entry, "saved_at_ms", e.saved_at_ms) &&
             cJSON_AddStringToObject(entry, "source", nv_config_history_source_name(e.source)) != nullptr &&
             add_u64_number(entry, "bytes", e.bytes);
    }
    if (!ok) return job->fail("internal_error", kOutOfMemory);
    job->result = data.node;
    data.node = nullptr;
}

void op_entry(Job *job) {
    char *text = nullptr;
    size_t length = 0;
    const int rc = nv_config_history_read(history_dir(), job->version, &text, &length);
    if (rc != 0) return fail_history_read(job, rc, job->version);
    const bool utf8 = text_is_utf8(text, length);
    Tree data(utf8 ? cJSON_CreateObject() : nullptr);
    const bool ok = data.node != nullptr && cJSON_AddStringToObject(data.node, "version", job->version) != nullptr &&
                    cJSON_AddStringToObject(data.node, "text", text) != nullptr;
    free(text);
    if (!utf8) return job->fail("capability_unavailable", "the history entry is not UTF-8 text");
    if (!ok) return job->fail("internal_error", kOutOfMemory);
    job->result = data.node;
    data.node = nullptr;
}

void op_restart(Job *job) {
    restart_accept(nv_api_executor_now_ms());
    NV_LOG_NOTICE("api", "engine restart requested through the API; exiting with status %d", 75);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr || cJSON_AddTrueToObject(data, "restarting") == nullptr) {
        cJSON_Delete(data);
        return job->fail("internal_error", kOutOfMemory);
    }
    job->result = data;
}

} /* namespace */

void run_operation(Job *job, nv_api_job *step) {
    switch (job->op) {
    case Op::get: return op_get(job);
    case Op::validate: return op_validate(job);
    case Op::save:
    case Op::rollback: return op_save(job, step);
    case Op::history: return op_history(job);
    case Op::entry: return op_entry(job);
    case Op::restart: return op_restart(job);
    }
}

} /* namespace nvconf */
