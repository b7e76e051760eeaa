/*
 * The six groups (inspection, behavior, analysis, heuristics, geo, process) that present a
 * record's published fields under the readable keys their catalogue gives them. Each field's
 * catalogue definition and parsed key are looked up once per record into a per-thread cache.
 */
#include <arpa/inet.h>

#include <cstring>

#include "base/jsonw.h"
#include "flowlog/field_json_key.h"
#include "flowlog/field_value_text.h"
#include "flowlog/render_context.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_flowlog_json.h"

namespace {

struct group_info {
    const char *prefix;
    bool true_only;
};

const group_info kGroups[NV_FLOWLOG_GROUP_COUNT + 1] = {
    {nullptr, false},         {"flow.inspection.", false}, {"flow.behavior.", true},
    {"flow.analysis.", true}, {"flow.heuristics.", false}, {"flow.geo.", false},
    {"flow.process.", false},
};

struct field_view {
    nv_field_def_snapshot def;
    field_json_key spec;
    uint8_t group; /* 0: none or unusable */
    bool included;
};

thread_local field_view t_views[NV_FLOWLOG_MAX_FIELDS];
thread_local unsigned t_view_count;
thread_local std::atomic<uint64_t> *t_truncations;

unsigned field_count(const nv_flowlog_record *record) {
    return record->field_count < NV_FLOWLOG_MAX_FIELDS ? record->field_count : NV_FLOWLOG_MAX_FIELDS;
}

void fill_field_cache(const nv_flowlog_record *record) {
    t_view_count = field_count(record);
    for (unsigned i = 0; i < t_view_count; ++i) {
        field_view &v = t_views[i];
        v.group = 0;
        v.included = false;
        if (nv_runtime_field_catalog_snapshot_any(record->fields[i].field_id, &v.def) != 1 || v.def.json_key[0] == '\0')
            continue;
        if (!flowlog_parse_json_key(v.def.json_key, &v.spec)) continue;
        for (uint8_t g = 1; g <= NV_FLOWLOG_GROUP_COUNT; ++g) {
            if (std::strncmp(v.def.canonical_name, kGroups[g].prefix, std::strlen(kGroups[g].prefix)) == 0) {
                v.group = g;
                break;
            }
        }
    }
}

bool when_condition_holds(const nv_flowlog_record *record, const field_json_key &spec) {
    if (spec.when_field == 0 || spec.when_list[0] == '\0') return false;
    const unsigned count = field_count(record);
    for (unsigned i = 0; i < count; ++i) {
        const nv_flowlog_field &f = record->fields[i];
        if (f.field_id != spec.when_field) continue;
        return f.type == NV_FLOWLOG_FIELD_U8 && flowlog_when_list_has(spec.when_list, f.value[0]);
    }
    return false;
}

void append_value(jsonw *w, const nv_flowlog_record *record, const nv_flowlog_field &f, const field_json_key &spec) {
    if (spec.has_when && !when_condition_holds(record, spec)) {
        jsonw_append_raw(w, "null");
        return;
    }
    switch (f.type) {
    case NV_FLOWLOG_FIELD_STRING:
    case NV_FLOWLOG_FIELD_BYTES: {
        const uint8_t *bytes = flowlog_field_bytes(record, &f);
        if (bytes == nullptr)
            jsonw_append_raw(w, "null");
        else if (f.type == NV_FLOWLOG_FIELD_STRING)
            jsonw_append_escaped_bytes(w, bytes, f.length);
        else
            jsonw_append_hex(w, bytes, f.length);
        return;
    }
    case NV_FLOWLOG_FIELD_U8:
    case NV_FLOWLOG_FIELD_U16: jsonw_appendf(w, "%u", flowlog_field_u32(&f)); return;
    case NV_FLOWLOG_FIELD_U32:
        if (spec.hex32)
            jsonw_appendf(w, "\"0x%08x\"", flowlog_field_u32(&f));
        else
            jsonw_appendf(w, "%u", flowlog_field_u32(&f));
        return;
    case NV_FLOWLOG_FIELD_U64: jsonw_appendf(w, "%llu", static_cast<unsigned long long>(flowlog_field_u64(&f))); return;
    case NV_FLOWLOG_FIELD_I32: jsonw_appendf(w, "%d", flowlog_field_i32(&f)); return;
    case NV_FLOWLOG_FIELD_BOOL: jsonw_append_raw(w, f.value[0] != 0 ? "true" : "false"); return;
    case NV_FLOWLOG_FIELD_FLOAT: flowlog_append_float(w, flowlog_field_float(&f), 6); return;
    case NV_FLOWLOG_FIELD_ADDRESS: {
        char text[INET6_ADDRSTRLEN];
        const int family = f.aux == 4 ? AF_INET : f.aux == 6 ? AF_INET6 : 0;
        if (family == 0 || inet_ntop(family, f.value, text, sizeof text) == nullptr) {
            jsonw_append_raw(w, "null");
            return;
        }
        jsonw_appendf(w, "\"%s\"", text);
        return;
    }
    default: jsonw_append_raw(w, "null");
    }
}

/* Writes one member (with its leading "," unless first); false, with the text rolled back,
 * when it does not fit. */
bool append_member(jsonw *w, const nv_flowlog_record *record, unsigned index, const char *name, bool first) {
    const size_t mark = w->len;
    if (!first) jsonw_append_raw(w, ",");
    jsonw_append_escaped_text(w, name, 63);
    jsonw_append_raw(w, ":");
    append_value(w, record, record->fields[index], t_views[index].spec);
    if (!w->overflow) return true;
    jsonw_truncate(w, mark);
    w->overflow = false;
    return false;
}

int render_cached_group(const nv_flowlog_record *record, int index, char *out, size_t size) {
    if (index < 1 || index > NV_FLOWLOG_GROUP_COUNT || out == nullptr || size < 3) {
        if (out != nullptr && size > 0) out[0] = '\0';
        return -1;
    }
    const bool true_only = kGroups[index].true_only;
    for (unsigned i = 0; i < t_view_count; ++i) {
        const nv_flowlog_field &f = record->fields[i];
        t_views[i].included =
            t_views[i].group == index && (!true_only || (f.type == NV_FLOWLOG_FIELD_BOOL && f.value[0] != 0));
    }

    /* The closing brace always fits: members are written one byte short of the buffer, and
     * one more short inside a sub-object. */
    jsonw w;
    jsonw_init(&w, out, size - 1);
    jsonw_append_raw(&w, "{");
    bool first = true, truncated = false;

    for (unsigned i = 0; i < t_view_count && !truncated; ++i) {
        if (!t_views[i].included || t_views[i].spec.has_sub) continue;
        if (!append_member(&w, record, i, t_views[i].spec.key, first))
            truncated = true;
        else
            first = false;
    }

    for (unsigned i = 0; i < t_view_count && !truncated; ++i) {
        const field_view &head = t_views[i];
        if (!head.included || !head.spec.has_sub) continue;
        bool seen = false;
        for (unsigned j = 0; j < i && !seen; ++j)
            seen =
                t_views[j].included && t_views[j].spec.has_sub && std::strcmp(t_views[j].spec.sub, head.spec.sub) == 0;
        if (seen) continue;

        const size_t object_mark = w.len;
        w.cap = size - 2;
        if (!first) jsonw_append_raw(&w, ",");
        jsonw_append_escaped_text(&w, head.spec.sub, 31);
        jsonw_append_raw(&w, ":{");
        bool members = false;
        if (w.overflow) {
            truncated = true;
        } else {
            for (unsigned j = i; j < t_view_count; ++j) {
                const field_view &v = t_views[j];
                if (!v.included || !v.spec.has_sub || std::strcmp(v.spec.sub, head.spec.sub) != 0) continue;
                if (!append_member(&w, record, j, v.spec.member, !members)) {
                    truncated = true;
                    break;
                }
                members = true;
            }
        }
        w.cap = size - 1;
        w.overflow = false;
        if (members) {
            jsonw_append_raw(&w, "}");
            first = false;
        } else {
            jsonw_truncate(&w, object_mark);
        }
    }

    w.cap = size;
    jsonw_append_raw(&w, "}");
    if (truncated && t_truncations != nullptr) t_truncations->fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(w.len);
}

} /* namespace */

void flowlog_set_group_truncation_counter(std::atomic<uint64_t> *counter) { t_truncations = counter; }

int nv_flowlog_record_group_json(const nv_flowlog_record *record, int index, char *out, size_t size) {
    if (record == nullptr) {
        if (out != nullptr && size > 0) out[0] = '\0';
        return -1;
    }
    fill_field_cache(record);
    return render_cached_group(record, index, out, size);
}

int nv_flowlog_record_groups_json(const nv_flowlog_record *record, char *out, int lengths[6]) {
    if (record == nullptr || out == nullptr || lengths == nullptr) return -1;
    fill_field_cache(record);
    for (int g = 1; g <= NV_FLOWLOG_GROUP_COUNT; ++g)
        lengths[g - 1] = render_cached_group(record, g, out + (g - 1) * NV_FLOWLOG_GROUP_BYTES, NV_FLOWLOG_GROUP_BYTES);
    return 0;
}

int nv_flowlog_record_inspection_json(const nv_flowlog_record *record, char *out, size_t size) {
    return nv_flowlog_record_group_json(record, NV_FLOWLOG_GROUP_INSPECTION, out, size);
}

int nv_flowlog_record_behavior_json(const nv_flowlog_record *record, char *out, size_t size) {
    return nv_flowlog_record_group_json(record, NV_FLOWLOG_GROUP_BEHAVIOR, out, size);
}

int nv_flowlog_record_analysis_json(const nv_flowlog_record *record, char *out, size_t size) {
    return nv_flowlog_record_group_json(record, NV_FLOWLOG_GROUP_ANALYSIS, out, size);
}

int nv_flowlog_record_heuristics_json(const nv_flowlog_record *record, char *out, size_t size) {
    return nv_flowlog_record_group_json(record, NV_FLOWLOG_GROUP_HEURISTICS, out, size);
}
