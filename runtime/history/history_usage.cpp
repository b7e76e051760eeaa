/* Usage and top answers: traffic totals over a time range, optionally grouped by one key and
 * split into buckets, from the quarter-hour usage files where the question allows and from
 * the flows files otherwise. A per-thread cache keeps the sums of files already read. */
#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <new>
#include <unordered_set>

#include "history/history_cache.h"
#include "history/history_file_reader.h"
#include "history/history_keys.h"
#include "history/history_match.h"
#include "history/history_result.h"
#include "nv/nv_parquet_config.h"

namespace {

constexpr uint64_t Q = NV_PARQUET_BUCKET_MS;
const char *const kCounterNames[6] = {"bytes_in", "bytes_out", "pkts_in", "pkts_out", "flows_started", "records"};

enum class plan { usage, mixed, flows };

struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
};

std::string file_id(const hfile_ref &f) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%" PRIu64 "/%u/%" PRIu64 "/%" PRIu64 "/%s", f.day, f.kind, f.min, f.max,
                  f.suffix.c_str());
    return buf;
}

bool vendor_involved(const nv_history_query &q) {
    if (q.group_by == NV_HISTORY_KEY_VENDOR) return true;
    for (uint32_t i = 0; i < q.condition_count && i < NV_HISTORY_MAX_CONDITIONS; ++i)
        if (q.conditions[i].key == NV_HISTORY_KEY_VENDOR) return true;
    return false;
}

bool usage_capable(const nv_history_query &q) {
    if (q.group_by) {
        const history_key_info *k = history_key(q.group_by);
        if (!k || !k->usage_column) return false;
    }
    for (uint32_t i = 0; i < q.condition_count && i < NV_HISTORY_MAX_CONDITIONS; ++i) {
        const history_key_info *k = history_key(q.conditions[i].key);
        if (!k || !k->usage_column) return false;
    }
    return true;
}

/* Sums the rows of files into aggregations for one query. */
class summer {
public:
    summer(const nv_history_query &q, int source_fd) : q_(q), reader_(source_fd) {
        vendor_ = vendor_involved(q);
        flows_.compile(q, NV_PARQUET_KIND_FLOWS);
        usage_.compile(q, NV_PARQUET_KIND_USAGE);
    }

    /* Reads one file and adds its rows in range: flows rows with lo < log_ts <= hi, usage rows
     * with lo <= bucket_start < hi. Returns false when the file could not be read (nothing added). */
    bool sum(const hfile_ref &file, uint64_t lo, uint64_t hi, haggregation &agg) {
        if (file.kind == NV_PARQUET_KIND_USAGE) {
            if (read(file, NV_PARQUET_KIND_USAGE)) {
                add_rows(NV_PARQUET_KIND_USAGE, false, lo, hi, agg);
                return true;
            }
            if (read(file, NV_PARQUET_KIND_FLOWS)) {
                add_rows(NV_PARQUET_KIND_FLOWS, true, lo, hi, agg);
                return true;
            }
            return false;
        }
        if (!read(file, NV_PARQUET_KIND_FLOWS)) return false;
        add_rows(NV_PARQUET_KIND_FLOWS, false, lo, hi, agg);
        return true;
    }
    bool out_of_memory = false;

private:
    bool read(const hfile_ref &file, uint32_t kind) {
        std::vector<int> want;
        if (kind == NV_PARQUET_KIND_USAGE) {
            for (int c = 0; c < NV_PARQUET_USAGE_COLUMNS; ++c) want.push_back(c);
        } else {
            want = {NV_PQ_FLOW_TYPE,
                    NV_PQ_FLOW_LOG_TS,
                    NV_PQ_FLOW_INTERVAL_BYTES_IN,
                    NV_PQ_FLOW_INTERVAL_BYTES_OUT,
                    NV_PQ_FLOW_INTERVAL_PKTS_IN,
                    NV_PQ_FLOW_INTERVAL_PKTS_OUT};
            if (vendor_) want.push_back(NV_PQ_FLOW_APP_VENDOR);
            flows_.columns(want);
        }
        int g = hkey_column(q_.group_by, kind);
        if (g >= 0) want.push_back(g);
        if (kind == NV_PARQUET_KIND_USAGE) usage_.columns(want);
        int rc = reader_.read(file, want, table_, nullptr, kind);
        if (rc == ENOMEM) out_of_memory = true;
        return rc == 0;
    }

    /* as_usage: flows rows standing in for a usage file, so the usage range applies to
     * their quarter hour. */
    void add_rows(uint32_t kind, bool as_usage, uint64_t lo, uint64_t hi, haggregation &agg) {
        const hmatcher &m = kind == NV_PARQUET_KIND_USAGE ? usage_ : flows_;
        const int group_col = hkey_column(q_.group_by, kind);
        const bool usage_rows = kind == NV_PARQUET_KIND_USAGE;
        for (size_t r = 0; r < table_.rows; ++r) {
            uint64_t t;
            if (usage_rows || as_usage) {
                uint64_t bucket = usage_rows ? uint64_t(table_.num(NV_PQ_USAGE_BUCKET_START, r))
                                             : nv_parquet_usage_bucket(uint64_t(table_.num(NV_PQ_FLOW_LOG_TS, r)));
                if (!(lo <= bucket && bucket < hi)) continue;
                t = bucket + 1;
            } else {
                t = uint64_t(table_.num(NV_PQ_FLOW_LOG_TS, r));
                if (!(lo < t && t <= hi)) continue;
            }
            if (vendor_ && !usage_rows) {
                if (!m.matches(table_, r, NV_HISTORY_KEY_VENDOR)) continue;
                const uint64_t log_ts = uint64_t(table_.num(NV_PQ_FLOW_LOG_TS, r));
                ++agg.considered;
                agg.first_ts = std::min(agg.first_ts, log_ts);
                agg.last_ts = std::max(agg.last_ts, log_ts);
                if (table_.str(NV_PQ_FLOW_APP_VENDOR, r).empty()) ++agg.unattributed;
            }
            if (!m.matches(table_, r)) continue;
            hcounters c;
            if (usage_rows) {
                for (int i = 0; i < 6; ++i) c.v[i] = uint64_t(table_.num(NV_PQ_USAGE_BYTES_IN + i, r));
            } else {
                c.v[0] = uint64_t(table_.num(NV_PQ_FLOW_INTERVAL_BYTES_IN, r));
                c.v[1] = uint64_t(table_.num(NV_PQ_FLOW_INTERVAL_BYTES_OUT, r));
                c.v[2] = uint64_t(table_.num(NV_PQ_FLOW_INTERVAL_PKTS_IN, r));
                c.v[3] = uint64_t(table_.num(NV_PQ_FLOW_INTERVAL_PKTS_OUT, r));
                c.v[4] = table_.str(NV_PQ_FLOW_TYPE, r) == "NEW" ? 1 : 0;
                c.v[5] = 1;
            }
            agg.total.add(c);
            char digits[24];
            const std::string_view key =
                group_col >= 0 ? hcolumn_text(table_, group_col, r, digits) : std::string_view();
            if (q_.group_by) {
                auto it = agg.groups.find(key);
                if (it == agg.groups.end()) {
                    if (agg.groups.size() >= NV_HISTORY_MAX_GROUPS) {
                        agg.too_many = true;
                        return;
                    }
                    it = agg.groups.emplace(std::string(key), hcounters{}).first;
                }
                it->second.add(c);
            }
            if (q_.bucket) {
                const hpoint_view pk{key, (t - q_.start - 1) / q_.bucket};
                auto it = agg.points.find(pk);
                if (it == agg.points.end()) {
                    if (agg.points.size() >= NV_HISTORY_MAX_GROUPS) {
                        agg.too_many = true;
                        return;
                    }
                    it = agg.points.emplace(hpoint_key{std::string(key), pk.index}, hcounters{}).first;
                }
                it->second.add(c);
            }
        }
    }

    const nv_history_query &q_;
    hfile_reader reader_;
    hfile_table table_;
    hmatcher flows_, usage_;
    bool vendor_ = false;
};

bool add_counters(cJSON *obj, const hcounters &c) {
    for (int i = 0; i < 6; ++i)
        if (!hjson_add_u64(obj, kCounterNames[i], c.v[i])) return false;
    return true;
}

cJSON *usage_json(const nv_history_query &q, const char *from, const haggregation &agg) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return nullptr;
    bool ok = cJSON_AddStringToObject(o, "source", q.source) && hjson_add_u64(o, "start", q.start) &&
              hjson_add_u64(o, "end", q.end);
    ok = ok && (q.bucket ? hjson_add_u64(o, "bucket_ms", q.bucket) : cJSON_AddNullToObject(o, "bucket_ms") != nullptr);
    const history_key_info *gk = history_key(q.group_by);
    ok = ok && cJSON_AddStringToObject(o, "group_by", gk ? gk->name : "none") &&
         cJSON_AddStringToObject(o, "from", from);
    cJSON *total = ok ? cJSON_AddObjectToObject(o, "total") : nullptr;
    ok = total && add_counters(total, agg.total);
    if (ok && vendor_involved(q)) {
        cJSON *v = cJSON_AddObjectToObject(o, "vendor_coverage");
        ok = v && cJSON_AddStringToObject(v, "status", "unknown") && hjson_add_u64(v, "records", agg.considered) &&
             hjson_add_u64(v, "matched_records", agg.total.v[5]) &&
             hjson_add_u64(v, "unattributed_records", agg.unattributed) &&
             hjson_add_u64(v, "files_skipped", agg.files_skipped);
        if (ok && agg.considered) {
            ok = hjson_add_u64(v, "first_log_ts", agg.first_ts) && hjson_add_u64(v, "last_log_ts", agg.last_ts);
        } else if (ok) {
            ok = cJSON_AddNullToObject(v, "first_log_ts") && cJSON_AddNullToObject(v, "last_log_ts");
        }
    }
    /* Groups by bytes descending, ties by key bytes. */
    std::vector<std::pair<const std::string *, const hcounters *>> groups;
    groups.reserve(agg.groups.size());
    for (const auto &g : agg.groups) groups.emplace_back(&g.first, &g.second);
    std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
        const uint64_t x = a.second->v[0] + a.second->v[1], y = b.second->v[0] + b.second->v[1];
        if (x != y) return x > y;
        return *a.first < *b.first;
    });
    const bool truncated = groups.size() > q.limit;
    if (truncated) groups.resize(q.limit);
    cJSON *garr = ok ? cJSON_AddArrayToObject(o, "groups") : nullptr;
    ok = garr != nullptr;
    for (size_t i = 0; ok && i < groups.size(); ++i) {
        cJSON *g = cJSON_CreateObject();
        ok = g && cJSON_AddItemToArray(garr, g) && cJSON_AddStringToObject(g, "key", groups[i].first->c_str()) &&
             add_counters(g, *groups[i].second);
    }
    ok = ok && cJSON_AddBoolToObject(o, "groups_truncated", truncated);
    if (ok && q.bucket) {
        std::unordered_set<std::string> answered;
        for (const auto &g : groups) answered.insert(*g.first);
        std::vector<std::pair<const hpoint_key *, const hcounters *>> points;
        for (const auto &p : agg.points)
            if (!q.group_by || answered.count(p.first.group)) points.emplace_back(&p.first, &p.second);
        std::sort(points.begin(), points.end(), [](const auto &a, const auto &b) {
            if (a.first->index != b.first->index) return a.first->index < b.first->index;
            return a.first->group < b.first->group;
        });
        /* Up to 200,000 points: written as the text cJSON would print, one node in the tree. */
        std::string series;
        series.reserve(points.size() * 160 + 2);
        series += '[';
        for (size_t i = 0; i < points.size(); ++i) {
            if (i) series += ',';
            series += "{\"start\":";
            hjson_append_u64(series, q.start + points[i].first->index * q.bucket);
            if (q.group_by) {
                series += ",\"key\":";
                hjson_append_string(series, points[i].first->group.c_str());
            }
            for (int k = 0; k < 6; ++k) {
                series += ",\"";
                series += kCounterNames[k];
                series += "\":";
                hjson_append_u64(series, points[i].second->v[k]);
            }
            series += '}';
        }
        series += ']';
        ok = cJSON_AddRawToObject(o, "series", series.c_str()) != nullptr;
    }
    if (!ok) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

hcache_slot *find_slot(nv_history_cache *cache, uint32_t kind, uint64_t range_start, const nv_history_query &q) {
    std::vector<std::pair<uint32_t, std::string>> conds;
    for (uint32_t i = 0; i < q.condition_count && i < NV_HISTORY_MAX_CONDITIONS; ++i)
        conds.emplace_back(q.conditions[i].key, q.conditions[i].value);
    hcache_slot *slot = nullptr;
    for (auto &s : cache->slots) {
        if (s.used && s.plan_kind == kind && s.range_start == range_start && s.bucket == q.bucket &&
            s.group_by == q.group_by && s.source == q.source && s.conditions == conds) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        slot = &cache->slots[0];
        for (auto &s : cache->slots)
            if (s.tick < slot->tick) slot = &s;
        slot->clear();
        slot->used = true;
        slot->plan_kind = kind;
        slot->range_start = range_start;
        slot->bucket = q.bucket;
        slot->group_by = q.group_by;
        slot->source = q.source;
        slot->conditions = std::move(conds);
    }
    slot->tick = ++cache->ticks;
    return slot;
}

void trim_cache(nv_history_cache *cache) {
    for (;;) {
        size_t total = 0;
        hcache_slot *lru = nullptr;
        for (auto &s : cache->slots) {
            if (!s.used) continue;
            total += s.memory();
            if (!lru || s.tick < lru->tick) lru = &s;
        }
        if (total <= kHistoryCacheBytes || !lru) return;
        lru->clear();
    }
}

nv_history_result run_usage(const nv_parquet_backend_config *settings, const nv_history_query &q, uint64_t now,
                            const uint8_t *cancel, nv_history_cache *cache) {
    plan p = plan::flows;
    uint64_t z = 0, a = 0;
    if (usage_capable(q)) {
        if (q.start % Q == 0 && q.bucket % Q == 0 && (q.end % Q == 0 || q.end >= now)) {
            p = plan::usage;
        } else {
            z = (q.start + Q - 1) / Q * Q;
            a = q.end / Q * Q;
            if (z < a && (q.bucket == 0 || (q.start % Q == 0 && q.bucket % Q == 0))) p = plan::mixed;
        }
    }
    const char *from = p == plan::flows ? "flows" : "usage";

    fd_guard source;
    const int opened = hopen_source(settings->path, q.source, &source.fd);
    if (opened < 0) return hresult_error("internal_error", "cannot list the history files");
    if (opened == 0) return hresult_answer(usage_json(q, from, haggregation{}));

    const uint32_t kind = p == plan::flows ? NV_PARQUET_KIND_FLOWS : NV_PARQUET_KIND_USAGE;
    const uint64_t lo = p == plan::mixed ? z : q.start;
    const uint64_t hi = p == plan::mixed ? a : q.end;
    std::vector<hfile_ref> files;
    if (hfile_list(source.fd, kind, lo, kind == NV_PARQUET_KIND_USAGE ? hi + Q : hi, files) != 0)
        return hresult_error("internal_error", "cannot list the history files");

    summer sum(q, source.fd);
    hcache_slot *slot = cache ? find_slot(cache, kind, lo, q) : nullptr;
    haggregation fresh;
    std::vector<std::string> ids;
    ids.reserve(files.size());
    for (const auto &f : files) ids.push_back(file_id(f));
    if (slot) {
        std::unordered_set<std::string> listed(ids.begin(), ids.end());
        bool stale = hi < slot->largest_max;
        for (const auto &id : slot->files)
            if (!listed.count(id)) stale = true;
        if (stale) slot->clear_sums();
    }
    haggregation &base = slot ? slot->agg : fresh;
    std::vector<size_t> later; /* files only partly inside the range: never part of the slot */
    bool failed_memory = false;
    uint64_t skipped = 0; /* per answer: a skipped file is tried again next time */
    for (size_t i = 0; i < files.size(); ++i) {
        if (hcancelled(cancel)) return hresult_error("deadline_exceeded", "the query was cancelled");
        if (slot) {
            if (slot->files.count(ids[i])) continue;
            if (files[i].max > hi) {
                later.push_back(i);
                continue;
            }
        }
        if (sum.sum(files[i], lo, hi, base)) {
            if (slot) {
                slot->files.insert(ids[i]);
                slot->largest_max = std::max(slot->largest_max, files[i].max);
            }
        } else {
            ++skipped;
            if (sum.out_of_memory) failed_memory = true;
        }
        if (base.too_many || failed_memory) break;
    }
    /* The answer is the slot's sums plus the partial files and the edges, kept apart. */
    haggregation extra_holder;
    haggregation *answer = &base;
    const bool need_copy = slot && (!later.empty() || p == plan::mixed);
    if (need_copy && !base.too_many && !failed_memory) {
        extra_holder = base;
        answer = &extra_holder;
        for (size_t i : later) {
            if (hcancelled(cancel)) return hresult_error("deadline_exceeded", "the query was cancelled");
            if (!sum.sum(files[i], lo, hi, *answer)) ++skipped;
            if (answer->too_many || sum.out_of_memory) break;
        }
    }
    if (p == plan::mixed && !answer->too_many && !sum.out_of_memory && !failed_memory) {
        const std::pair<uint64_t, uint64_t> edges[2] = {{q.start, z}, {a, q.end}};
        for (const auto &e : edges) {
            if (e.first >= e.second) continue;
            std::vector<hfile_ref> edge_files;
            if (hfile_list(source.fd, NV_PARQUET_KIND_FLOWS, e.first, e.second, edge_files) != 0)
                return hresult_error("internal_error", "cannot list the history files");
            for (const auto &f : edge_files) {
                if (hcancelled(cancel)) return hresult_error("deadline_exceeded", "the query was cancelled");
                if (!sum.sum(f, e.first, e.second, *answer)) ++skipped;
                if (answer->too_many || sum.out_of_memory) break;
            }
        }
    }
    if (answer->too_many) {
        if (slot) slot->clear();
        return hresult_error("invalid_query",
                             "more than %u groups or series points: narrow the range, filter, or use a larger bucket",
                             NV_HISTORY_MAX_GROUPS);
    }
    if (failed_memory || sum.out_of_memory) {
        if (slot) slot->clear();
        return hresult_error("internal_error", "out of memory");
    }
    answer->files_skipped = skipped;
    nv_history_result r = hresult_answer(usage_json(q, from, *answer));
    if (cache) trim_cache(cache);
    return r;
}

} /* namespace */

extern "C" NV_API nv_history_result nv_history_usage(const nv_parquet_backend_config *settings,
                                                     const nv_history_query *query, uint64_t now_ms,
                                                     const uint8_t *cancel, nv_history_cache *cache) {
    if (!settings || !query) return hresult_error("internal_error", "cannot list the history files");
    try {
        return run_usage(settings, *query, now_ms, cancel, cache);
    } catch (const std::bad_alloc &) {
        if (cache)
            for (auto &s : cache->slots) s.clear();
        return hresult_error("internal_error", "out of memory");
    } catch (...) {
        return hresult_error("internal_error", "the answer could not be built");
    }
}
