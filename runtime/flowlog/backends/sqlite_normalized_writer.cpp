/*
 * The normalised writer: a record becomes an upsert of its flow's lifetime row, one sample,
 * and (UPDATE and END) the flow's scores and (END) its classifiers, whose dictionary rows are
 * written once per policy revision. All statements are prepared once; a small revision cache
 * remembers which dictionary rows are stored and is emptied whenever anything is rolled back.
 */
#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/log_line.h"
#include "base/utf8.h"
#include "flowlog/backends/sqlite_normalized.h"
#include "flowlog/field_value_text.h"
#include "nv/nv_flowlog_json.h"

namespace {

constexpr size_t kFieldListBytes = 327683;
constexpr int kRevisionCacheEntries = 8;
constexpr size_t kRevisionChars = 16;
constexpr int kScoreTerms = 9;

const char kFlowColumns[] =
    "wire_schema_version,source_id,end_reason,worker_id,flow_id,flow_start_ts_ms,flow_last_ts_ms,"
    "aggregate_duration_ms,first_seen_c2s_ms,last_seen_c2s_ms,first_seen_s2c_ms,last_seen_s2c_ms,"
    "server_network_delay_us,client_network_delay_us,server_data_delay_us,ip_version,src_ip,dst_ip,src_port,"
    "dst_port,protocol,base_app_id,base_app,app_id,app,app_category,app_vendor,matched_signature,action,flow_type,"
    "flags,aggregate_bytes_in,aggregate_bytes_out,aggregate_bytes_total,aggregate_pkts_in,aggregate_pkts_out,"
    "aggregate_pkts_total,bytes_shaped,hostname,named_fields,subscriber_id,subscriber_name,device,"
    "classifier_revision,inspection,behavior,analysis,heuristics,geo";
constexpr int kFlowValues = 49;

struct revision_entry {
    char revision[kRevisionChars + 1];
    uint64_t classifiers[NV_FLOWLOG_CLASSIFIERS * 256 / 64]; /* bit per (slot, value) stored */
    uint64_t scores; /* bit per (score, term) stored */
};

enum retention_stmt {
    kPurgeSamples,
    kClearOrphans,
    kStageOrphans,
    kDropClassifiers,
    kDropScores,
    kDropFlows,
    kSizeCutoff,
    kWindowEnd,
    kRetentionStmts
};

} /* namespace */

struct nv_sqlite_normalized {
    sqlite3 *db = nullptr;
    sqlite3_stmt *flow_upsert = nullptr;
    sqlite3_stmt *sample_insert = nullptr;
    sqlite3_stmt *classifier_upsert = nullptr;
    sqlite3_stmt *classifier_dictionary = nullptr;
    sqlite3_stmt *score_upsert = nullptr;
    sqlite3_stmt *score_cleanup = nullptr;
    sqlite3_stmt *score_dictionary = nullptr;
    sqlite3_stmt *retention[kRetentionStmts] = {};
    revision_entry cache[kRevisionCacheEntries] = {};
    int cache_next = 0;
    bool scores_have_rows = false;
    int64_t cursor_ts = INT64_MIN;
    int64_t cursor_key = INT64_MIN;
    char *field_list = nullptr;
    char groups[NV_FLOWLOG_GROUP_COUNT][NV_FLOWLOG_GROUP_BYTES];
    char query_state[kSqliteQueryStateMax + 1];
    std::string repaired;
    nv_flowlog_record repaired_record;
};

namespace {

void forget_classifier_revisions(void *writer) {
    auto *w = static_cast<nv_sqlite_normalized *>(writer);
    std::memset(w->cache, 0, sizeof w->cache);
    w->cache_next = 0;
}

void set_error(nv_sqlite_error *error, int code, const char *message) {
    error->code = code > 1 ? code : 1;
    std::snprintf(error->message, sizeof error->message, "%s", message != nullptr ? message : "unknown error");
}

void sqlite_failure(nv_sqlite_normalized *w, nv_sqlite_error *error) {
    set_error(error, sqlite3_extended_errcode(w->db), sqlite3_errmsg(w->db));
}

/* Steps a statement that returns no rows and resets it; false on failure (error kept). */
bool step_reset(nv_sqlite_normalized *w, sqlite3_stmt *stmt, nv_sqlite_error *error) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        sqlite_failure(w, error);
        sqlite3_reset(stmt);
        return false;
    }
    sqlite3_reset(stmt);
    return true;
}

/* Text from traffic goes into TEXT columns as UTF-8: ill-formed bytes become U+FFFD. */
bool bind_string(nv_sqlite_normalized *w, sqlite3_stmt *stmt, int index, const char *text, size_t width) {
    const size_t length = strnlen(text, width);
    if (utf8_is_well_formed(text, length))
        return sqlite3_bind_text(stmt, index, text, static_cast<int>(length), SQLITE_TRANSIENT) == SQLITE_OK;
    w->repaired.clear();
    utf8_repair_each(text, length, [&](const char *piece, size_t n) { w->repaired.append(piece, n); });
    return sqlite3_bind_text(stmt, index, w->repaired.data(), static_cast<int>(w->repaired.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool bind_u64(sqlite3_stmt *stmt, int index, uint64_t value) {
    return value <= uint64_t(INT64_MAX) && sqlite3_bind_int64(stmt, index, int64_t(value)) == SQLITE_OK;
}

bool bind_i64(sqlite3_stmt *stmt, int index, int64_t value) {
    return sqlite3_bind_int64(stmt, index, value) == SQLITE_OK;
}

/* The 16-byte form of an address: IPv6 as is, IPv4 mapped into IPv6, zeros without a version. */
void address_blob(const nv_flowlog_record *r, bool source, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (r->ip_version == 6) {
        std::memcpy(out, source ? r->src_ip6 : r->dst_ip6, 16);
    } else if (r->ip_version == 4) {
        out[10] = out[11] = 0xFF;
        const uint32_t v4 = source ? r->src_ip4 : r->dst_ip4;
        std::memcpy(out + 12, &v4, 4);
    }
}

bool revision_valid(const char *revision) { return strnlen(revision, kRevisionChars + 1) == kRevisionChars; }

revision_entry *classifier_revision(nv_sqlite_normalized *w, const char *revision) {
    for (revision_entry &e : w->cache)
        if (std::memcmp(e.revision, revision, kRevisionChars + 1) == 0) return &e;
    revision_entry &e = w->cache[w->cache_next];
    w->cache_next = (w->cache_next + 1) % kRevisionCacheEntries;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.revision, revision, kRevisionChars);
    return &e;
}

bool write_classifiers(nv_sqlite_normalized *w, int64_t flow_key, const nv_flowlog_names *names,
                       nv_sqlite_error *error) {
    if (names->classifier_count == 0) return true;
    if (names->classifier_count > NV_FLOWLOG_CLASSIFIERS || !revision_valid(names->classifier_revision)) return false;
    revision_entry *entry = classifier_revision(w, names->classifier_revision);
    const char *revision = names->classifier_revision;
    for (int i = 0; i < names->classifier_count; ++i) {
        const nv_flowlog_classifier_name &c = names->classifiers[i];
        if (c.slot >= NV_FLOWLOG_CLASSIFIERS || c.value_index > 255) return false;
        const unsigned bit = c.slot * 256u + c.value_index;
        if ((entry->classifiers[bit / 64] & (1ull << (bit % 64))) == 0) {
            sqlite3_stmt *d = w->classifier_dictionary;
            if (sqlite3_bind_text(d, 1, revision, int(kRevisionChars), SQLITE_TRANSIENT) != SQLITE_OK ||
                !bind_i64(d, 2, c.slot) || !bind_i64(d, 3, c.value_index) ||
                !bind_string(w, d, 4, c.name, sizeof c.name) || !bind_string(w, d, 5, c.value, sizeof c.value)) {
                sqlite_failure(w, error);
                return false;
            }
            if (!step_reset(w, d, error)) return false;
            entry->classifiers[bit / 64] |= 1ull << (bit % 64);
        }
        sqlite3_stmt *u = w->classifier_upsert;
        if (!bind_i64(u, 1, flow_key) ||
            sqlite3_bind_text(u, 2, revision, int(kRevisionChars), SQLITE_TRANSIENT) != SQLITE_OK ||
            !bind_i64(u, 3, c.slot) || !bind_i64(u, 4, c.value_index)) {
            sqlite_failure(w, error);
            return false;
        }
        if (!step_reset(w, u, error)) return false;
    }
    return true;
}

bool write_score_dictionary_row(nv_sqlite_normalized *w, revision_entry *entry, const char *revision,
                                const nv_flowlog_score_name &s, unsigned term, nv_sqlite_error *error) {
    const unsigned bit = s.slot * kScoreTerms + term;
    if ((entry->scores & (1ull << bit)) != 0) return true;
    sqlite3_stmt *d = w->score_dictionary;
    const bool bound = sqlite3_bind_text(d, 1, revision, int(kRevisionChars), SQLITE_TRANSIENT) == SQLITE_OK &&
                       bind_i64(d, 2, s.slot) && bind_i64(d, 3, term) && bind_string(w, d, 4, s.name, sizeof s.name) &&
                       (term == 0 ? sqlite3_bind_text(d, 5, "", 0, SQLITE_STATIC) == SQLITE_OK
                                  : bind_string(w, d, 5, s.term, sizeof s.term));
    if (!bound) {
        sqlite_failure(w, error);
        return false;
    }
    if (!step_reset(w, d, error)) return false;
    entry->scores |= 1ull << bit;
    return true;
}

bool write_scores(nv_sqlite_normalized *w, int64_t flow_key, const nv_flowlog_names *names, nv_sqlite_error *error) {
    const int count = names->score_count;
    if (count > NV_FLOWLOG_SCORES || (count > 0 && !revision_valid(names->classifier_revision))) return false;
    unsigned mask = 0;
    for (int i = 0; i < count; ++i) {
        if (names->scores[i].slot >= NV_FLOWLOG_SCORES) return false;
        mask |= 1u << names->scores[i].slot;
    }
    if (count == 0 && !w->scores_have_rows) return true;
    if (count > 0 && !w->scores_have_rows) {
        w->scores_have_rows = true;
    } else {
        sqlite3_stmt *c = w->score_cleanup;
        if (!bind_i64(c, 1, flow_key) || !bind_i64(c, 2, mask)) {
            sqlite_failure(w, error);
            return false;
        }
        if (!step_reset(w, c, error)) return false;
    }
    if (count == 0) return true;
    revision_entry *entry = classifier_revision(w, names->classifier_revision);
    const char *revision = names->classifier_revision;
    for (int i = 0; i < count; ++i) {
        const nv_flowlog_score_name &s = names->scores[i];
        if (s.rating < 1 || s.rating > 10 || s.term_index > 8) return false;
        if (!write_score_dictionary_row(w, entry, revision, s, 0, error)) return false;
        if (s.term_index != 0 && !write_score_dictionary_row(w, entry, revision, s, s.term_index, error)) return false;
        sqlite3_stmt *u = w->score_upsert;
        if (!bind_i64(u, 1, flow_key) ||
            sqlite3_bind_text(u, 2, revision, int(kRevisionChars), SQLITE_TRANSIENT) != SQLITE_OK ||
            !bind_i64(u, 3, s.slot) || !bind_i64(u, 4, s.rating) || !bind_i64(u, 5, s.term_index)) {
            sqlite_failure(w, error);
            return false;
        }
        if (!step_reset(w, u, error)) return false;
    }
    return true;
}

bool geo_code_valid(const cJSON *item) {
    const char *text = cJSON_GetStringValue(item);
    if (text == nullptr) return false;
    const size_t length = std::strlen(text);
    return length == 0 || (length == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z');
}

bool geo_u32_valid(const cJSON *item) {
    if (!cJSON_IsNumber(item)) return false;
    const double v = cJSON_GetNumberValue(item);
    return std::isfinite(v) && std::floor(v) == v && v >= 0 && v <= 4294967295.0;
}

/* The geo group: empty, or exactly endpoint, country_iso_code, continent_code, as_number and
 * db_build with valid values. *empty tells the two apart. */
bool geo_valid(const char *geo, bool *empty) {
    cJSON *doc = cJSON_Parse(geo);
    bool ok = cJSON_IsObject(doc);
    unsigned seen = 0;
    int members = 0;
    const cJSON *m;
    if (ok) cJSON_ArrayForEach(m, doc) {
            ++members;
            unsigned bit = 0;
            bool valid = false;
            if (std::strcmp(m->string, "endpoint") == 0) {
                const char *e = cJSON_GetStringValue(m);
                bit = 1, valid = e != nullptr && (std::strcmp(e, "client") == 0 || std::strcmp(e, "server") == 0);
            } else if (std::strcmp(m->string, "country_iso_code") == 0) {
                bit = 2, valid = geo_code_valid(m);
            } else if (std::strcmp(m->string, "continent_code") == 0) {
                bit = 4, valid = geo_code_valid(m);
            } else if (std::strcmp(m->string, "as_number") == 0) {
                bit = 8, valid = geo_u32_valid(m);
            } else if (std::strcmp(m->string, "db_build") == 0) {
                bit = 16, valid = geo_u32_valid(m);
            }
            if (!valid || (seen & bit) != 0) ok = false;
            seen |= bit;
        }
    cJSON_Delete(doc);
    *empty = members == 0;
    return ok && (members == 0 || (members == 5 && seen == 31));
}

/* A name for the query state: well-formed UTF-8 under limit bytes, quoted with control
 * characters as \u00XX. */
bool quote_json_text(const char *text, size_t width, size_t limit, std::string &out) {
    const size_t length = strnlen(text, width);
    if (length >= limit || !utf8_is_well_formed(text, length)) return false;
    out = "\"";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    out += '"';
    return true;
}

/* Canonical text of one oriented address; IPv4-mapped IPv6 as IPv4; empty without a version. */
void address_text(const nv_flowlog_record *r, bool source, char out[INET6_ADDRSTRLEN]) {
    out[0] = '\0';
    if (r->ip_version == 4) {
        const uint32_t v4 = source ? r->src_ip4 : r->dst_ip4;
        inet_ntop(AF_INET, &v4, out, INET6_ADDRSTRLEN);
    } else if (r->ip_version == 6) {
        const uint8_t *v6 = source ? r->src_ip6 : r->dst_ip6;
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(v6, kMapped, 12) == 0)
            inet_ntop(AF_INET, v6 + 12, out, INET6_ADDRSTRLEN);
        else
            inet_ntop(AF_INET6, v6, out, INET6_ADDRSTRLEN);
    }
}

/* Published strings come from traffic and may be ill-formed, which the field list refuses.
 * out becomes a copy of the record whose string values are repaired (U+FFFD), repacked in
 * order as the record builder packs them: a value that no longer fits the value bytes is left
 * out with its entry. False when no string needed repair (the list failed for another reason). */
bool repair_field_strings(const nv_flowlog_record &in, nv_flowlog_record &out) {
    bool repaired = false;
    out = in;
    out.field_count = 0;
    out.field_bytes = 0;
    for (uint16_t i = 0; i < in.field_count && i < NV_FLOWLOG_MAX_FIELDS; ++i) {
        const nv_flowlog_field &f = in.fields[i];
        const bool packed = f.type == NV_FLOWLOG_FIELD_STRING || f.type == NV_FLOWLOG_FIELD_BYTES;
        const uint8_t *bytes = packed ? flowlog_field_bytes(&in, &f) : nullptr;
        if (bytes == nullptr) {
            out.fields[out.field_count++] = f;
            continue;
        }
        std::string value(reinterpret_cast<const char *>(bytes), f.length);
        if (f.type == NV_FLOWLOG_FIELD_STRING && !utf8_is_well_formed(value.data(), value.size())) {
            std::string fixed;
            utf8_repair_each(value.data(), value.size(), [&](const char *piece, size_t n) { fixed.append(piece, n); });
            value.swap(fixed);
            repaired = true;
        }
        if (out.field_bytes + value.size() > NV_FLOWLOG_FIELD_VALUE_BYTES) continue;
        nv_flowlog_field &g = out.fields[out.field_count++];
        g = f;
        const uint16_t offset = out.field_bytes;
        std::memcpy(g.value, &offset, sizeof offset);
        g.length = static_cast<uint16_t>(value.size());
        std::memcpy(out.field_values + out.field_bytes, value.data(), value.size());
        out.field_bytes = static_cast<uint16_t>(out.field_bytes + value.size());
    }
    return repaired;
}

bool prepare(sqlite3 *db, const char *sql, sqlite3_stmt **out) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK;
}

bool bind_flow(nv_sqlite_normalized *w, const nv_flowlog_record *r, const nv_flowlog_names *n, const char *source_id,
               const uint8_t *subscriber, const char *field_list, int field_list_length) {
    sqlite3_stmt *s = w->flow_upsert;
    uint8_t src[16], dst[16];
    address_blob(r, true, src);
    address_blob(r, false, dst);
    int i = 1;
    auto u = [&](uint64_t v) { return bind_u64(s, i++, v); };
    auto text = [&](const char *t, size_t width) { return bind_string(w, s, i++, t, width); };
    auto json = [&](int group) {
        return sqlite3_bind_text(s, i++, w->groups[group - 1], -1, SQLITE_STATIC) == SQLITE_OK;
    };
    auto blob = [&](const void *b, int length) {
        return sqlite3_bind_blob(s, i++, b, length, SQLITE_TRANSIENT) == SQLITE_OK;
    };
    return u(1) && sqlite3_bind_text(s, i++, source_id, -1, SQLITE_TRANSIENT) == SQLITE_OK && u(r->end_reason) &&
           u(r->worker_id) && u(r->flow_id) && u(r->flow_start_ts) && u(r->flow_last_ts) &&
           u(r->aggregate_duration_ms) && u(r->first_seen_c2s) && u(r->last_seen_c2s) && u(r->first_seen_s2c) &&
           u(r->last_seen_s2c) && bind_i64(s, i++, r->server_network_delay) &&
           bind_i64(s, i++, r->client_network_delay) && bind_i64(s, i++, r->server_data_delay) && u(r->ip_version) &&
           blob(src, 16) && blob(dst, 16) && u(r->src_port) && u(r->dst_port) && u(r->proto) && u(r->base_app_id) &&
           text(n->base_app, sizeof n->base_app) && u(r->app_id) && text(n->app, sizeof n->app) &&
           text(n->app_category, sizeof n->app_category) && text(n->app_vendor, sizeof n->app_vendor) &&
           text(r->matched_signature, sizeof r->matched_signature) && u(r->action) && u(r->flow_type) && u(r->flags) &&
           u(r->aggregate_bytes_in) && u(r->aggregate_bytes_out) && u(r->aggregate_bytes_total) &&
           u(r->aggregate_pkts_in) && u(r->aggregate_pkts_out) && u(r->aggregate_pkts_total) && u(r->bytes_shaped) &&
           text(r->hostname, sizeof r->hostname) &&
           sqlite3_bind_text(s, i++, field_list, field_list_length, SQLITE_STATIC) == SQLITE_OK &&
           blob(subscriber != nullptr ? subscriber : r->subscriber_mac, 6) &&
           text(r->subscriber_name, sizeof r->subscriber_name) && text(r->device_detected, sizeof r->device_detected) &&
           text(n->classifier_revision, sizeof n->classifier_revision) && json(1) && json(2) && json(3) && json(4) &&
           json(5) && i == kFlowValues + 1 && u(r->type) && u(r->log_ts);
}

bool bind_sample(nv_sqlite_normalized *w, const nv_flowlog_record *r, int query_state_length) {
    sqlite3_stmt *s = w->sample_insert;
    return bind_u64(s, 1, r->flow_id) && bind_u64(s, 2, r->flow_start_ts) && bind_u64(s, 3, r->log_ts) &&
           bind_u64(s, 4, r->type) && bind_u64(s, 5, r->interval_start_ts) && bind_u64(s, 6, r->interval_duration_ms) &&
           bind_u64(s, 7, r->interval_bytes_in) && bind_u64(s, 8, r->interval_bytes_out) &&
           bind_u64(s, 9, r->interval_pkts_in) && bind_u64(s, 10, r->interval_pkts_out) &&
           bind_u64(s, 11, r->bytes_blocked) && bind_u64(s, 12, r->action) &&
           sqlite3_bind_text(s, 13, w->query_state, query_state_length, SQLITE_STATIC) == SQLITE_OK;
}

void finalize_all(nv_sqlite_normalized *w) {
    for (sqlite3_stmt *s : {w->flow_upsert, w->sample_insert, w->classifier_upsert, w->classifier_dictionary,
                            w->score_upsert, w->score_cleanup, w->score_dictionary})
        sqlite3_finalize(s);
    for (sqlite3_stmt *s : w->retention) sqlite3_finalize(s);
}

void reset_all(nv_sqlite_normalized *w) {
    for (sqlite3_stmt *s : {w->flow_upsert, w->sample_insert, w->classifier_upsert, w->classifier_dictionary,
                            w->score_upsert, w->score_cleanup, w->score_dictionary}) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
}

} /* namespace */

int nv_sqlite_normalized_prepare(sqlite3 *db, nv_sqlite_normalized **out) {
    auto *w = new (std::nothrow) nv_sqlite_normalized();
    if (w == nullptr) return -1;
    w->db = db;
    w->field_list = static_cast<char *>(std::malloc(kFieldListBytes));
    std::string placeholders;
    for (int i = 1; i <= kFlowValues; ++i) placeholders += (i > 1 ? ",?" : "?") + std::to_string(i);
    std::string updates;
    {
        std::string columns(kFlowColumns);
        size_t start = 0;
        while (start < columns.size()) {
            size_t end = columns.find(',', start);
            if (end == std::string::npos) end = columns.size();
            const std::string c = columns.substr(start, end - start);
            if (c != "flow_id" && c != "flow_start_ts_ms")
                updates += (updates.empty() ? "" : ",") + c + "=excluded." + c;
            start = end + 1;
        }
    }
    /* ?50 is the record type, ?51 its log time: an out-of-order record never overwrites what a
     * later sample of the flow already stated. An END is the lifetime's last word even when an
     * UPDATE was stamped after it (UPDATEs carry their interval boundary, an END the flow's last
     * packet), so samples are ranked by type first. */
    const std::string upsert =
        std::string("INSERT INTO flows (") + kFlowColumns + ") VALUES (" + placeholders +
        ") ON CONFLICT(flow_id, flow_start_ts_ms) DO UPDATE SET " + updates +
        " WHERE ?50 IN (2, 3) AND excluded.flow_last_ts_ms >= flows.flow_last_ts_ms AND NOT EXISTS (SELECT 1 FROM "
        "samples AS s WHERE s.flow_key = flows.flow_key AND (s.type > ?50 OR (s.type = ?50 AND s.log_ts_ms > ?51)))"
        " RETURNING flow_key";
    const bool ok =
        w->field_list != nullptr && prepare(db, upsert.c_str(), &w->flow_upsert) &&
        prepare(db,
                "INSERT INTO samples (flow_key, log_ts_ms, type, interval_start_ts_ms, interval_duration_ms, "
                "interval_bytes_in, interval_bytes_out, interval_pkts_in, interval_pkts_out, bytes_blocked, action, "
                "query_state) SELECT flow_key, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13 FROM flows WHERE "
                "flow_id = ?1 AND flow_start_ts_ms = ?2",
                &w->sample_insert) &&
        prepare(db,
                "INSERT INTO flow_classifiers (flow_key, revision, slot_id, value_id) VALUES (?1, ?2, ?3, ?4) ON "
                "CONFLICT(flow_key, slot_id) DO UPDATE SET revision = excluded.revision, value_id = excluded.value_id",
                &w->classifier_upsert) &&
        prepare(db,
                "INSERT OR IGNORE INTO classifier_dictionary (revision, slot_id, value_id, slot, value) VALUES (?1, "
                "?2, ?3, ?4, ?5)",
                &w->classifier_dictionary) &&
        prepare(db,
                "INSERT INTO flow_scores (flow_key, revision, score_id, rating, term_id) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(flow_key, score_id) DO UPDATE SET revision = excluded.revision, rating = "
                "excluded.rating, term_id = excluded.term_id WHERE rating <> excluded.rating OR term_id <> "
                "excluded.term_id OR revision <> excluded.revision",
                &w->score_upsert) &&
        prepare(db, "DELETE FROM flow_scores WHERE flow_key = ?1 AND ((1 << score_id) & ?2) = 0", &w->score_cleanup) &&
        prepare(db,
                "INSERT OR IGNORE INTO score_dictionary (revision, score_id, term_id, score, term) VALUES (?1, ?2, "
                "?3, ?4, ?5)",
                &w->score_dictionary);
    sqlite3_stmt *exists = nullptr;
    const bool read =
        ok && prepare(db, "SELECT EXISTS(SELECT 1 FROM flow_scores)", &exists) && sqlite3_step(exists) == SQLITE_ROW;
    if (read) w->scores_have_rows = sqlite3_column_int(exists, 0) != 0;
    sqlite3_finalize(exists);
    if (!read) {
        NV_LOG_ERR("sqlite", "normalized prepare failed: %s", sqlite3_errmsg(db));
        nv_sqlite_normalized_close(w);
        return -1;
    }
    sqlite3_rollback_hook(db, forget_classifier_revisions, w);
    *out = w;
    return 0;
}

void nv_sqlite_normalized_forget_revisions(nv_sqlite_normalized *writer) {
    if (writer != nullptr) forget_classifier_revisions(writer);
}

int nv_sqlite_normalized_render_query_state(const nv_flowlog_record *record, const nv_flowlog_names *names,
                                            const char *geo, char *out, size_t size) {
    if (out == nullptr || size == 0) return -1;
    out[0] = '\0';
    if (record == nullptr || names == nullptr || geo == nullptr) return -1;
    std::string app, category;
    bool geo_empty = true;
    if (!quote_json_text(names->app, sizeof names->app, NV_FLOWLOG_APP_NAME_BYTES, app) ||
        !quote_json_text(names->app_category, sizeof names->app_category, NV_FLOWLOG_APP_TEXT_BYTES, category) ||
        !geo_valid(geo, &geo_empty))
        return -1;
    char client[INET6_ADDRSTRLEN], server[INET6_ADDRSTRLEN];
    address_text(record, true, client);
    address_text(record, false, server);
    const size_t limit = size - 1 < kSqliteQueryStateMax ? size - 1 : kSqliteQueryStateMax;
    const int n = std::snprintf(
        out, size,
        "{\"version\":%u,\"client_ip\":\"%s\",\"server_ip\":\"%s\",\"client_port\":%u,\"server_port\":%u,"
        "\"protocol\":%u,\"app\":%s,\"app_category\":%s,\"bytes_in\":%llu,\"bytes_out\":%llu,\"packets_in\":%llu,"
        "\"packets_out\":%llu%s%s}",
        2u, client, server, unsigned(record->src_port), unsigned(record->dst_port), unsigned(record->proto),
        app.c_str(), category.c_str(), static_cast<unsigned long long>(record->aggregate_bytes_in),
        static_cast<unsigned long long>(record->aggregate_bytes_out),
        static_cast<unsigned long long>(record->aggregate_pkts_in),
        static_cast<unsigned long long>(record->aggregate_pkts_out),
        geo_empty ? "" : ",\"geo\":", geo_empty ? "" : geo);
    if (n < 0 || size_t(n) > limit) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

int nv_sqlite_normalized_write(nv_sqlite_normalized *w, const nv_flowlog_record *r, const nv_flowlog_names *names,
                               const char *source_id, const uint8_t *subscriber, nv_sqlite_error *error) {
    if (error == nullptr) return -2;
    set_error(error, 1, "invalid record value");
    if (w == nullptr || r == nullptr || names == nullptr || source_id == nullptr) return -2;
    if (r->type < NV_FLOWLOG_NEW || r->type > NV_FLOWLOG_END) return -2;
    if (r->ip_version != 0 && r->ip_version != 4 && r->ip_version != 6) return -2;

    int list = nv_flowlog_record_named_fields_json(r, w->field_list, kFieldListBytes);
    if (list < 0 && repair_field_strings(*r, w->repaired_record))
        list = nv_flowlog_record_named_fields_json(&w->repaired_record, w->field_list, kFieldListBytes);
    int lengths[NV_FLOWLOG_GROUP_COUNT];
    if (list < 0 || nv_flowlog_record_groups_json(r, &w->groups[0][0], lengths) != 0) return -2;
    for (int i = 0; i < 5; ++i)
        if (lengths[i] < 2) return -2;
    const int state = nv_sqlite_normalized_render_query_state(r, names, w->groups[NV_FLOWLOG_GROUP_GEO - 1],
                                                              w->query_state, sizeof w->query_state);
    if (state < 0) return -2;

    if (!bind_flow(w, r, names, source_id, subscriber, w->field_list, list)) {
        reset_all(w);
        return -2; /* a value that does not fit a signed 64-bit integer */
    }
    int64_t flow_key = 0;
    const int rc = sqlite3_step(w->flow_upsert);
    if (rc == SQLITE_ROW) flow_key = sqlite3_column_int64(w->flow_upsert, 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        sqlite_failure(w, error);
        reset_all(w);
        return -2;
    }
    sqlite3_reset(w->flow_upsert);
    const bool upserted = rc == SQLITE_ROW;

    if (!bind_sample(w, r, state)) {
        reset_all(w);
        return -2;
    }
    if (!step_reset(w, w->sample_insert, error)) {
        reset_all(w);
        return -2;
    }
    if (sqlite3_changes(w->db) != 1) {
        set_error(error, 1, "lifetime missing while inserting sample");
        reset_all(w);
        return -2;
    }
    bool ok = true;
    if (upserted) {
        if (r->type == NV_FLOWLOG_END) ok = write_classifiers(w, flow_key, names, error);
        if (ok && r->type != NV_FLOWLOG_NEW) ok = write_scores(w, flow_key, names, error);
    }
    reset_all(w);
    return ok ? 0 : -2;
}

int nv_sqlite_normalized_prepare_retention(nv_sqlite_normalized *w) {
    if (w->retention[0] != nullptr) return 0;
    const char *const sql[kRetentionStmts] = {
        "DELETE FROM samples WHERE (log_ts_ms, flow_key, type) IN (SELECT log_ts_ms, flow_key, type FROM samples "
        "WHERE log_ts_ms <= ?1 ORDER BY log_ts_ms, flow_key, type LIMIT ?2)",
        "DELETE FROM nv_orphan_keys",
        "INSERT INTO nv_orphan_keys (flow_key) SELECT c.flow_key FROM (SELECT flow_key FROM flows WHERE "
        "flow_last_ts_ms <= ?1 AND (flow_last_ts_ms, flow_key) >= (?2, ?3) ORDER BY flow_last_ts_ms, flow_key LIMIT "
        "?4) AS c WHERE NOT EXISTS (SELECT 1 FROM samples AS s WHERE s.flow_key = c.flow_key)",
        "DELETE FROM flow_classifiers WHERE flow_key IN (SELECT flow_key FROM nv_orphan_keys)",
        "DELETE FROM flow_scores WHERE flow_key IN (SELECT flow_key FROM nv_orphan_keys)",
        "DELETE FROM flows WHERE flow_key IN (SELECT flow_key FROM nv_orphan_keys)",
        "SELECT coalesce((SELECT t FROM (SELECT log_ts_ms AS t FROM samples UNION ALL SELECT flow_last_ts_ms FROM "
        "flows) ORDER BY t LIMIT 1 OFFSET ?1 - 1), (SELECT max(t) FROM (SELECT log_ts_ms AS t FROM samples UNION ALL "
        "SELECT flow_last_ts_ms FROM flows)))",
        "SELECT flow_last_ts_ms, flow_key FROM flows WHERE flow_last_ts_ms <= ?1 AND (flow_last_ts_ms, flow_key) >= "
        "(?2, ?3) ORDER BY flow_last_ts_ms, flow_key LIMIT 1 OFFSET ?4",
    };
    bool ok = sqlite3_exec(w->db, "CREATE TEMP TABLE IF NOT EXISTS nv_orphan_keys (flow_key INTEGER PRIMARY KEY);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kRetentionStmts; ++i) ok = prepare(w->db, sql[i], &w->retention[i]);
    if (!ok) {
        NV_LOG_ERR("sqlite", "normalized retention prepare failed: %s", sqlite3_errmsg(w->db));
        for (sqlite3_stmt *&s : w->retention) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        return -1;
    }
    return 0;
}

namespace {

/* Runs one retention statement with its bindings; rows of a query are read by the caller. */
bool run_changes(nv_sqlite_normalized *w, sqlite3_stmt *s, uint64_t *changes) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        NV_LOG_WARNING("sqlite", "normalized purge failed: %s", sqlite3_errmsg(w->db));
        return false;
    }
    if (changes != nullptr) *changes = uint64_t(sqlite3_changes(w->db));
    return true;
}

bool purge_samples(nv_sqlite_normalized *w, int64_t bound, uint32_t limit, uint64_t *removed) {
    sqlite3_stmt *s = w->retention[kPurgeSamples];
    sqlite3_bind_int64(s, 1, bound);
    sqlite3_bind_int64(s, 2, limit);
    return run_changes(w, s, removed);
}

} /* namespace */

int nv_sqlite_normalized_purge_batch(nv_sqlite_normalized *w, int64_t cutoff, bool size_batch, uint32_t limit,
                                     uint64_t *samples_removed, uint64_t *flows_removed, bool *more) {
    *samples_removed = *flows_removed = 0;
    *more = false;
    if (w->retention[0] == nullptr) return -3;
    int64_t bound = cutoff == INT64_MIN ? INT64_MIN : cutoff - 1;
    if (size_batch) {
        sqlite3_stmt *s = w->retention[kSizeCutoff];
        sqlite3_bind_int64(s, 1, limit);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) {
            NV_LOG_WARNING("sqlite", "normalized size cutoff failed: %s", sqlite3_errmsg(w->db));
            sqlite3_reset(s);
            return -3;
        }
        bound = sqlite3_column_type(s, 0) == SQLITE_NULL ? INT64_MIN : sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
    }
    if (!purge_samples(w, bound, limit, samples_removed)) return -3;

    sqlite3_stmt *end = w->retention[kWindowEnd];
    sqlite3_bind_int64(end, 1, bound);
    sqlite3_bind_int64(end, 2, w->cursor_ts);
    sqlite3_bind_int64(end, 3, w->cursor_key);
    sqlite3_bind_int64(end, 4, limit);
    const int rc = sqlite3_step(end);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        NV_LOG_WARNING("sqlite", "normalized orphan scan failed: %s", sqlite3_errmsg(w->db));
        sqlite3_reset(end);
        return -3;
    }
    const bool found = rc == SQLITE_ROW;
    const int64_t next_ts = found ? sqlite3_column_int64(end, 0) : INT64_MIN;
    const int64_t next_key = found ? sqlite3_column_int64(end, 1) : INT64_MIN;
    sqlite3_reset(end);

    sqlite3_stmt *stage = w->retention[kStageOrphans];
    sqlite3_bind_int64(stage, 1, bound);
    sqlite3_bind_int64(stage, 2, w->cursor_ts);
    sqlite3_bind_int64(stage, 3, w->cursor_key);
    sqlite3_bind_int64(stage, 4, limit);
    if (!run_changes(w, w->retention[kClearOrphans], nullptr) || !run_changes(w, stage, nullptr) ||
        !run_changes(w, w->retention[kDropClassifiers], nullptr) ||
        !run_changes(w, w->retention[kDropScores], nullptr) || !run_changes(w, w->retention[kDropFlows], flows_removed))
        return -3;
    *more = found;
    w->cursor_ts = next_ts;
    w->cursor_key = next_key;
    if (size_batch && *samples_removed == 0 && *flows_removed == 0 &&
        !purge_samples(w, INT64_MAX, limit, samples_removed))
        return -3;
    return 0;
}

void nv_sqlite_normalized_close(nv_sqlite_normalized *w) {
    if (w == nullptr) return;
    if (w->db != nullptr) sqlite3_rollback_hook(w->db, nullptr, nullptr);
    finalize_all(w);
    std::free(w->field_list);
    delete w;
}
