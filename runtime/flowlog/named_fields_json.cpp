/* A record's published fields as a JSON list, each with its catalogue names and its value. */
#include "base/jsonw.h"
#include "base/utf8.h"
#include "flowlog/field_value_text.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_flowlog_json.h"

namespace {

/* The value member of one entry; false when the entry cannot be rendered. */
bool append_value_member(jsonw *w, const nv_flowlog_record *record, const nv_flowlog_field &f) {
    switch (f.type) {
    case NV_FLOWLOG_FIELD_STRING: {
        const uint8_t *bytes = flowlog_field_bytes(record, &f);
        if (bytes == nullptr || !utf8_is_well_formed(reinterpret_cast<const char *>(bytes), f.length)) return false;
        jsonw_append_raw(w, "\"string_value\":");
        jsonw_append_escaped_bytes(w, bytes, f.length);
        return true;
    }
    case NV_FLOWLOG_FIELD_BYTES: {
        const uint8_t *bytes = flowlog_field_bytes(record, &f);
        if (bytes == nullptr) return false;
        jsonw_append_raw(w, "\"bytes_value\":");
        jsonw_append_hex(w, bytes, f.length);
        return true;
    }
    case NV_FLOWLOG_FIELD_U8:
    case NV_FLOWLOG_FIELD_U16:
    case NV_FLOWLOG_FIELD_U32: jsonw_appendf(w, "\"unsigned_value\":%u", flowlog_field_u32(&f)); return true;
    case NV_FLOWLOG_FIELD_U64:
        jsonw_appendf(w, "\"unsigned_value\":%llu", static_cast<unsigned long long>(flowlog_field_u64(&f)));
        return true;
    case NV_FLOWLOG_FIELD_I32: jsonw_appendf(w, "\"signed_value\":%d", flowlog_field_i32(&f)); return true;
    case NV_FLOWLOG_FIELD_BOOL:
        jsonw_append_raw(w, f.value[0] != 0 ? "\"bool_value\":true" : "\"bool_value\":false");
        return true;
    case NV_FLOWLOG_FIELD_FLOAT:
        jsonw_append_raw(w, "\"float_value\":");
        flowlog_append_float(w, flowlog_field_float(&f), 9);
        return true;
    case NV_FLOWLOG_FIELD_ADDRESS:
        if (f.aux != 4 && f.aux != 6) return false;
        jsonw_append_raw(w, "\"ip_address\":");
        jsonw_append_hex(w, f.value, f.aux == 4 ? 4 : 16);
        return true;
    default: return false;
    }
}

int fail(char *out, size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return -1;
}

} /* namespace */

int nv_flowlog_record_named_fields_json(const nv_flowlog_record *record, char *out, size_t size) {
    if (out == nullptr || size == 0 || record == nullptr || record->field_count > NV_FLOWLOG_MAX_FIELDS ||
        record->field_bytes > NV_FLOWLOG_FIELD_VALUE_BYTES)
        return fail(out, size);
    jsonw w;
    jsonw_init(&w, out, size);
    jsonw_append_raw(&w, "[");
    for (unsigned i = 0; i < record->field_count; ++i) {
        const nv_flowlog_field &f = record->fields[i];
        nv_field_def_snapshot def;
        if (nv_runtime_field_catalog_snapshot_any(f.field_id, &def) == 1 && def.type != f.type) return fail(out, size);
        if (i > 0) jsonw_append_raw(&w, ",");
        jsonw_appendf(&w, "{\"field_id\":%u,\"canonical_name\":", f.field_id);
        jsonw_append_escaped_text(&w, def.canonical_name, sizeof def.canonical_name);
        jsonw_append_raw(&w, ",\"json_key\":");
        jsonw_append_escaped_text(&w, def.json_key, sizeof def.json_key);
        jsonw_appendf(&w, ",\"type\":%u,\"flags\":%u,\"aux\":%u,\"length\":%u,", f.type, f.flags, f.aux, f.length);
        if (!append_value_member(&w, record, f)) return fail(out, size);
        jsonw_append_raw(&w, "}");
        if (w.overflow) return fail(out, size);
    }
    jsonw_append_raw(&w, "]");
    if (w.overflow) return fail(out, size);
    return static_cast<int>(w.len);
}
