/* Flows answer: one page of a source's flow records in a time range, newest first, with an
 * opaque cursor for the next page, or each flow's newest record only. Only key columns are
 * read to choose the page; the full columns only for the page's rows. */
#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <unordered_map>

#include "base/jsonw.h"
#include "base/log_line.h"
#include "history/history_file_reader.h"
#include "history/history_match.h"
#include "history/history_result.h"
#include "nv/nv_parquet_config.h"

namespace {

struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
};

struct row_key {
    uint64_t log_ts = 0;
    uint64_t flow_start_ts = 0;
    uint32_t flow_id = 0;
    uint8_t type = 0;
    uint32_t file = 0; /* position in the sorted file list */
    uint32_t row = 0;
};

struct cursor_key {
    uint64_t log_ts = 0, flow_start_ts = 0;
    uint32_t flow_id = 0, type = 0, row = 0;
    std::string suffix;
};

/* Compares in page order: negative when a comes first (is newer). */
template <class SA, class SB>
int order(uint64_t a_log, uint64_t a_start, uint32_t a_id, uint32_t a_type, const SA &a_suffix, uint32_t a_row,
          uint64_t b_log, uint64_t b_start, uint32_t b_id, uint32_t b_type, const SB &b_suffix, uint32_t b_row) {
    if (a_log != b_log) return a_log > b_log ? -1 : 1;
    if (a_start != b_start) return a_start > b_start ? -1 : 1;
    if (a_id != b_id) return a_id > b_id ? -1 : 1;
    if (a_type != b_type) return a_type > b_type ? -1 : 1;
    int c = std::string_view(a_suffix).compare(std::string_view(b_suffix));
    if (c != 0) return c > 0 ? -1 : 1;
    if (a_row != b_row) return a_row > b_row ? -1 : 1;
    return 0;
}

uint8_t type_code(std::string_view t) {
    if (t == "NEW") return 1;
    if (t == "UPDATE") return 2;
    if (t == "END") return 3;
    return 0;
}

bool parse_cursor(const char *text, cursor_key &out) {
    unsigned long long log_ts = 0, start = 0;
    unsigned id = 0, type = 0, row = 0;
    char suffix[40] = {0};
    int n = -1;
    if (std::sscanf(text, "%llu.%llu.%x.%u.%39[0-9a-z].%u%n", &log_ts, &start, &id, &type, suffix, &row, &n) != 6)
        return false;
    if (n < 0 || size_t(n) != std::strlen(text) || type > 3) return false;
    out.log_ts = log_ts;
    out.flow_start_ts = start;
    out.flow_id = id;
    out.type = type;
    out.suffix = suffix;
    out.row = row;
    return true;
}

class selection {
public:
    selection(const std::vector<hfile_ref> &files, const cursor_key *cursor, size_t capacity)
        : files_(files), cursor_(cursor), capacity_(capacity) {}

    /* a comes before b in the page. */
    bool before(const row_key &a, const row_key &b) const {
        return order(a.log_ts, a.flow_start_ts, a.flow_id, a.type, files_[a.file].suffix, a.row, b.log_ts,
                     b.flow_start_ts, b.flow_id, b.type, files_[b.file].suffix, b.row) < 0;
    }
    bool after_cursor(const row_key &r) const {
        if (!cursor_) return true;
        const cursor_key &c = *cursor_;
        return order(c.log_ts, c.flow_start_ts, c.flow_id, c.type, c.suffix, c.row, r.log_ts, r.flow_start_ts,
                     r.flow_id, r.type, files_[r.file].suffix, r.row) < 0;
    }
    void offer(const row_key &r) {
        if (capacity_ == 0) return;
        if (list.size() >= capacity_ && !before(r, list.back())) return;
        auto at = std::upper_bound(list.begin(), list.end(), r,
                                   [this](const row_key &x, const row_key &y) { return before(x, y); });
        list.insert(at, r);
        if (list.size() > capacity_) list.pop_back();
    }
    bool full() const { return capacity_ > 0 && list.size() >= capacity_; }

    std::vector<row_key> list;

private:
    const std::vector<hfile_ref> &files_;
    const cursor_key *cursor_;
    size_t capacity_;
};

std::string cursor_text(const row_key &r, const std::vector<hfile_ref> &files) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%" PRIu64 ".%08x.%u.%s.%u", r.log_ts, r.flow_start_ts, r.flow_id,
                  unsigned(r.type), files[r.file].suffix.c_str(), r.row);
    return buf;
}

/* One page row rendered as a JSON object; counts stored JSON that is not valid. */
std::string render_row(const hfile_table &t, size_t r, size_t &invalid_json) {
    size_t bound = 8192;
    for (const auto &c : t.columns)
        if (c.text) bound += size_t(c.length[r]) * 6 + 16;
    std::vector<char> buf(bound);
    jsonw w;
    jsonw_init(&w, buf.data(), buf.size());
    jsonw_append_raw(&w, "{");
    bool first = true;
    for (int c = 0; c < NV_PARQUET_FLOW_COLUMNS; ++c) {
        const nv_parquet_column &col = nv_parquet_flow_columns[c];
        const uint32_t kind = col.kind;
        const bool json_kind = kind == NV_PARQUET_KIND_JSON || kind == NV_PARQUET_KIND_NULLABLE_JSON;
        if (kind == NV_PARQUET_KIND_NULLABLE_JSON && t.is_null(c, r)) continue;
        if (!first) jsonw_append_raw(&w, ",");
        first = false;
        jsonw_append_escaped_text(&w, col.name, SIZE_MAX);
        jsonw_append_raw(&w, ":");
        if (c == NV_PQ_FLOW_TIMESTAMP) {
            const uint64_t ms = uint64_t(t.num(c, r));
            const time_t secs = time_t(ms / 1000);
            struct tm tm;
            gmtime_r(&secs, &tm);
            jsonw_appendf(&w, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03uZ\"", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(ms % 1000));
        } else if (kind == NV_PARQUET_KIND_INT32 || kind == NV_PARQUET_KIND_INT64) {
            jsonw_append_i64(&w, t.num(c, r));
        } else if (kind == NV_PARQUET_KIND_UINT64 || kind == NV_PARQUET_KIND_TIMESTAMP ||
                   kind == NV_PARQUET_KIND_NULLABLE_TIMESTAMP) {
            jsonw_append_u64(&w, t.is_null(c, r) ? 0 : uint64_t(t.num(c, r)));
        } else if (json_kind) {
            const std::string_view v = t.str(c, r);
            if (nv_parquet_json_valid(v.data(), v.size())) {
                jsonw_append_raw_bytes(&w, v.data(), v.size());
            } else {
                jsonw_append_raw(&w, "null");
                ++invalid_json;
            }
        } else if (c == NV_PQ_FLOW_DEVICE) {
            const std::string_view v = t.str(c, r);
            jsonw_append_raw(&w, "{\"detected\":");
            jsonw_append_escaped_bytes(&w, v.data(), v.size());
            jsonw_append_raw(&w, "}");
        } else {
            const std::string_view v = t.str(c, r);
            jsonw_append_escaped_bytes(&w, v.data(), v.size());
        }
    }
    jsonw_append_raw(&w, "}");
    if (w.overflow) throw std::bad_alloc();
    return std::string(w.buf, w.len);
}

nv_history_result run_flows(const nv_parquet_backend_config *settings, const nv_history_query &q,
                            const uint8_t *cancel) {
    cursor_key cursor;
    const bool has_cursor = q.cursor[0] != '\0';
    if (has_cursor && !parse_cursor(q.cursor, cursor))
        return hresult_error("invalid_cursor", "cursor: not one this API returned");

    fd_guard source;
    const int opened = hopen_source(settings->path, q.source, &source.fd);
    if (opened < 0) return hresult_error("internal_error", "cannot list the history files");
    std::vector<hfile_ref> files;
    if (opened > 0 && hfile_list(source.fd, NV_PARQUET_KIND_FLOWS, q.start, q.end, files) != 0)
        return hresult_error("internal_error", "cannot list the history files");
    std::sort(files.begin(), files.end(), [](const hfile_ref &a, const hfile_ref &b) {
        if (a.max != b.max) return a.max > b.max;
        if (a.min != b.min) return a.min > b.min;
        return a.suffix > b.suffix;
    });

    const size_t capacity = size_t(q.limit) + 1;
    selection sel(files, has_cursor ? &cursor : nullptr, capacity);
    hmatcher matcher;
    matcher.compile(q, NV_PARQUET_KIND_FLOWS);
    std::vector<int> want = {NV_PQ_FLOW_TYPE, NV_PQ_FLOW_FLOW_ID, NV_PQ_FLOW_FLOW_START_TS, NV_PQ_FLOW_LOG_TS};
    matcher.columns(want);

    struct flow_ident {
        uint64_t start;
        uint32_t id;
        bool operator==(const flow_ident &o) const { return start == o.start && id == o.id; }
    };
    struct flow_hash {
        size_t operator()(const flow_ident &f) const {
            return std::hash<uint64_t>()(f.start * 0x9e3779b97f4a7c15ull ^ f.id);
        }
    };
    std::unordered_map<flow_ident, row_key, flow_hash> latest;

    hfile_reader reader(source.fd);
    hfile_table table;
    for (size_t i = 0; i < files.size(); ++i) {
        if (hcancelled(cancel)) return hresult_error("deadline_exceeded", "the query was cancelled");
        const hfile_ref &f = files[i];
        if (!q.latest) {
            if (sel.full() && f.max < sel.list.back().log_ts) break;
            if (has_cursor && f.min > cursor.log_ts) continue;
        } else if (i > 0 && (i & (i - 1)) == 0) {
            size_t newer = 0;
            for (const auto &e : latest)
                if (e.second.log_ts > f.max && sel.after_cursor(e.second)) ++newer;
            if (newer >= capacity) break;
        }
        if (reader.read(f, want, table) != 0) continue;
        for (size_t r = 0; r < table.rows; ++r) {
            const uint64_t log_ts = uint64_t(table.num(NV_PQ_FLOW_LOG_TS, r));
            if (!(q.start < log_ts && log_ts <= q.end)) continue;
            if (!matcher.matches(table, r)) continue;
            row_key k;
            k.log_ts = log_ts;
            k.flow_start_ts = uint64_t(table.num(NV_PQ_FLOW_FLOW_START_TS, r));
            k.flow_id = uint32_t(std::strtoul(std::string(table.str(NV_PQ_FLOW_FLOW_ID, r)).c_str(), nullptr, 16));
            k.type = type_code(table.str(NV_PQ_FLOW_TYPE, r));
            k.file = uint32_t(i);
            k.row = uint32_t(r);
            if (!q.latest) {
                if (sel.after_cursor(k)) sel.offer(k);
                continue;
            }
            const flow_ident id{k.flow_start_ts, k.flow_id};
            auto it = latest.find(id);
            if (it == latest.end()) {
                if (latest.size() >= NV_HISTORY_MAX_LATEST_FLOWS)
                    return hresult_error("invalid_query", "more than %u flows: narrow the range or filter",
                                         NV_HISTORY_MAX_LATEST_FLOWS);
                latest.emplace(id, k);
            } else if (sel.before(k, it->second)) {
                it->second = k;
            }
        }
    }
    if (q.latest)
        for (const auto &e : latest)
            if (sel.after_cursor(e.second)) sel.offer(e.second);

    /* Render the page's rows, reading each file once. */
    const size_t page = std::min(sel.list.size(), size_t(q.limit));
    std::map<uint32_t, std::vector<uint32_t>> by_file;
    for (size_t i = 0; i < page; ++i) by_file[sel.list[i].file].push_back(sel.list[i].row);
    std::map<std::pair<uint32_t, uint32_t>, std::string> rendered;
    std::map<uint32_t, int> file_error;
    std::vector<int> all(NV_PARQUET_FLOW_COLUMNS);
    for (int c = 0; c < NV_PARQUET_FLOW_COLUMNS; ++c) all[c] = c;
    size_t invalid_json = 0;
    for (auto &[file, rows] : by_file) {
        /* A cancelled render would leave rows out of a page that looks complete. */
        if (hcancelled(cancel)) return hresult_error("deadline_exceeded", "the query was cancelled");
        std::sort(rows.begin(), rows.end());
        int rc = reader.read(files[file], all, table, &rows);
        if (rc != 0) {
            file_error[file] = rc;
            continue;
        }
        for (uint32_t r : rows) rendered[{file, r}] = render_row(table, r, invalid_json);
    }

    cJSON *o = cJSON_CreateObject();
    cJSON *arr = nullptr;
    bool ok = o && cJSON_AddStringToObject(o, "source", q.source) && hjson_add_u64(o, "start", q.start) &&
              hjson_add_u64(o, "end", q.end) && (arr = cJSON_AddArrayToObject(o, "flows")) != nullptr;
    size_t taken = 0, bytes = 0;
    const row_key *last = nullptr; /* the last row the page passed: the next page resumes after it */
    bool cut = false;
    for (size_t i = 0; ok && i < page; ++i) {
        const row_key &k = sel.list[i];
        auto it = rendered.find({k.file, k.row});
        if (it == rendered.end()) {
            /* A file gone since it was listed lost its rows to retention; any other failure ends
             * the page here so the cursor resumes at this row instead of skipping it. */
            if (file_error[k.file] == ENOENT) {
                last = &k;
                continue;
            }
            cut = true;
            break;
        }
        if (taken > 0 && bytes + it->second.size() > NV_HISTORY_PAGE_BYTES) {
            cut = true;
            break;
        }
        cJSON *raw = cJSON_CreateRaw(it->second.c_str());
        ok = raw && cJSON_AddItemToArray(arr, raw);
        bytes += it->second.size();
        ++taken;
        last = &k;
    }
    if (ok && cut && !last) {
        cJSON_Delete(o);
        return hresult_error("internal_error", "the answer could not be built");
    }
    if (ok) {
        const bool more = cut || sel.list.size() > page;
        if (more && last)
            ok = cJSON_AddStringToObject(o, "next_cursor", cursor_text(*last, files).c_str());
        else
            ok = cJSON_AddNullToObject(o, "next_cursor");
    }
    if (!ok) {
        cJSON_Delete(o);
        return hresult_error("internal_error", "the answer could not be built");
    }
    if (invalid_json)
        NV_LOG_WARNING("history", "%zu stored JSON values in source %s were not valid JSON; answered null",
                       invalid_json, q.source);
    return hresult_answer(o);
}

} /* namespace */

extern "C" NV_API nv_history_result nv_history_flows(const nv_parquet_backend_config *settings,
                                                     const nv_history_query *query, const uint8_t *cancel) {
    if (!settings || !query) return hresult_error("internal_error", "cannot list the history files");
    try {
        return run_flows(settings, *query, cancel);
    } catch (const std::bad_alloc &) {
        return hresult_error("internal_error", "out of memory");
    } catch (...) {
        return hresult_error("internal_error", "the answer could not be built");
    }
}
