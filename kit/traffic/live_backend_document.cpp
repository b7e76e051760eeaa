// Reading the parts of config.jsonc the application uses: the flow logger's SQLite and Parquet
// back ends, the api section and the capture interface.

#include <algorithm>
#include <cmath>

#include "traffic/engine_config_lookup.h"
#include "traffic/live_backend_configuration.h"

namespace kit {

using Document = LiveBackendConfiguration::Document;

namespace {

using Path = std::vector<std::string>;

Path appended(Path path, const std::string &name) {
    path.push_back(name);
    return path;
}

std::optional<std::string> text(const APIJSONValue *value) {
    if (value && value->string()) return *value->string();
    return std::nullopt;
}

std::optional<Document::SQLite> readSQLite(const EngineConfigLookup &lookup, const APIJSONValue &entry, const Path &path) {
    Document::SQLite sqlite;
    sqlite.layout = text(lookup.member(entry, "layout", path));
    sqlite.path = text(lookup.member(entry, "path", path));
    if (const APIJSONValue *retention = lookup.member(entry, "retention", path)) {
        const Path at = appended(path, "retention");
        Document::SQLite::Retention r;
        const APIJSONValue *enabled = lookup.member(*retention, "enabled", at);
        r.enabled = enabled && enabled->boolean() && *enabled->boolean();
        if (const APIJSONValue *age = lookup.member(*retention, "max_age_sec", at)) r.maxAgeSeconds = age->integerValue();
        if (const APIJSONValue *size = lookup.member(*retention, "max_db_size_mb", at)) r.maxMegabytes = size->integerValue();
        sqlite.retention = r;
    }
    return sqlite;
}

std::optional<Document::Backends> readBackends(const EngineConfigLookup &lookup, const APIJSONValue &value) {
    const APIJSONValue::Object *object = value.object();
    if (!object) return std::nullopt;
    const Path path{"flow_logger", "backends"};

    std::vector<std::string> order;
    bool known = false;
    if (const auto written = lookup.names(path)) {
        const std::set<std::string> writtenSet(written->begin(), written->end());
        std::set<std::string> memberSet;
        for (const auto &entry : *object) memberSet.insert(entry.first);
        if (writtenSet == memberSet) {
            known = true;
            std::set<std::string> seen;
            for (const std::string &name : *written)
                if (seen.insert(name).second) order.push_back(name);
        }
    }
    if (!known)
        for (const auto &entry : *object) order.push_back(entry.first); // the map is in ascending order

    std::vector<Document::SQLite> sqlites;
    std::vector<Document::Parquet> parquets;
    for (const std::string &name : order) {
        const APIJSONValue &entry = object->at(name);
        const APIJSONValue::Object *fields = entry.object();
        if (!fields) continue;
        const auto enabled = fields->find("enabled");
        if (enabled == fields->end() || !enabled->second.boolean() || !*enabled->second.boolean()) continue;
        const Path at = appended(path, name);
        const std::optional<std::string> type = text(lookup.member(entry, "type", at));
        if (type == "sqlite") {
            if (auto sqlite = readSQLite(lookup, entry, at)) sqlites.push_back(std::move(*sqlite));
        } else if (type == "parquet") {
            if (auto parquet = Document::Parquet::read(entry)) parquets.push_back(std::move(*parquet));
        }
    }

    Document::Backends backends;
    if (known || parquets.size() < 2) {
        if (!parquets.empty()) backends.parquet = parquets.front();
    } else {
        backends.parquetUnclear = true;
    }
    std::vector<const Document::SQLite *> normalized;
    for (const auto &sqlite : sqlites)
        if (sqlite.layout == "normalized") normalized.push_back(&sqlite);
    if (known || normalized.size() < 2) {
        if (!normalized.empty()) backends.sqlite = *normalized.front();
        else if (!sqlites.empty()) backends.sqlite = sqlites.front();
    } else {
        backends.sqliteUnclear = true;
    }
    return backends;
}

std::optional<Document::Logger> readLogger(const EngineConfigLookup &lookup, const APIJSONValue &value) {
    if (!value.object()) return std::nullopt;
    const Path path{"flow_logger"};
    Document::Logger logger;
    const APIJSONValue *enabled = lookup.member(value, "enabled", path);
    logger.enabled = !enabled || (enabled->boolean() && *enabled->boolean());
    if (const APIJSONValue *backends = lookup.member(value, "backends", path)) logger.backends = readBackends(lookup, *backends);
    return logger;
}

} // namespace

const std::set<std::string> &Document::Parquet::keys() {
    static const std::set<std::string> names{"enabled", "type", "path", "source_id", "row_group_records",
                                             "flush_interval_sec", "compression", "compression_level", "retention"};
    return names;
}

const std::set<std::string> &Document::Parquet::retentionKeys() {
    static const std::set<std::string> names{"enabled", "max_age_sec", "max_size_mb", "maintenance_interval_sec",
                                             "require_shipped_marker"};
    return names;
}

bool Document::Parquet::sourceIDValid(std::string_view text) {
    if (text.empty() || text.size() > 63 || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

Document::Parquet::Whole Document::Parquet::whole(const APIJSONValue *value, std::int64_t low, std::int64_t high) {
    if (!value) return {Whole::Kind::nothing, 0};
    const std::optional<std::int64_t> number = value->integerValue();
    if (!number || *number < low || *number > high) return {Whole::Kind::invalid, 0};
    return {Whole::Kind::number, *number};
}

std::optional<Document::Parquet> Document::Parquet::read(const APIJSONValue &entry) {
    const APIJSONValue::Object *fields = entry.object();
    if (!fields) return std::nullopt;
    for (const auto &member : *fields)
        if (!keys().contains(member.first)) return std::nullopt;
    const auto find = [](const APIJSONValue::Object &object, const char *name) -> const APIJSONValue * {
        const auto it = object.find(name);
        return it == object.end() ? nullptr : &it->second;
    };
    const auto invalid = [](const Whole &w) { return w.kind == Whole::Kind::invalid; };

    const APIJSONValue *path = find(*fields, "path");
    if (!path || !path->string() || path->string()->empty() || path->string()->size() > 255) return std::nullopt;
    if (const APIJSONValue *source = find(*fields, "source_id"))
        if (!source->string() || !sourceIDValid(*source->string())) return std::nullopt;
    if (invalid(whole(find(*fields, "row_group_records"), 1, 100000))) return std::nullopt;
    if (invalid(whole(find(*fields, "flush_interval_sec"), 1, 86400))) return std::nullopt;
    std::string compression = "zstd";
    if (const APIJSONValue *c = find(*fields, "compression")) {
        if (!c->string() || (*c->string() != "zstd" && *c->string() != "none")) return std::nullopt;
        compression = *c->string();
    }
    if (const APIJSONValue *level = find(*fields, "compression_level")) {
        if (compression == "none" || invalid(whole(level, 1, 19))) return std::nullopt;
    }

    Parquet parquet;
    parquet.path = *path->string();
    if (const APIJSONValue *retention = find(*fields, "retention")) {
        const APIJSONValue::Object *r = retention->object();
        if (!r) return std::nullopt;
        for (const auto &member : *r)
            if (!retentionKeys().contains(member.first)) return std::nullopt;
        if (const APIJSONValue *enabled = find(*r, "enabled")) {
            if (!enabled->boolean()) return std::nullopt;
            parquet.retention.enabled = *enabled->boolean();
        }
        if (const APIJSONValue *marker = find(*r, "require_shipped_marker")) {
            if (!marker->boolean()) return std::nullopt;
            parquet.retention.requireShippedMarker = *marker->boolean();
        }
        const Whole age = whole(find(*r, "max_age_sec"), 0, 4294967295);
        const Whole size = whole(find(*r, "max_size_mb"), 0, 4294967295);
        if (invalid(age) || invalid(size) || invalid(whole(find(*r, "maintenance_interval_sec"), 1, 86400)))
            return std::nullopt;
        if (age.kind == Whole::Kind::number) parquet.retention.maxAgeSeconds = age.value;
        if (size.kind == Whole::Kind::number) parquet.retention.maxMegabytes = size.value;
    }
    return parquet;
}

Document Document::read(const json5::Value &top, std::optional<std::string_view> rawBytes) {
    const BackendServiceConfiguration::Document service = BackendServiceConfiguration::Document::read(top);
    Document document;
    document.api = service.api;
    document.macos = service.macos;
    const EngineConfigLookup lookup(APIJSONValue::decode(json5::Decoder(top)),
                                    rawBytes ? std::optional<std::string>(std::string(*rawBytes)) : std::nullopt);
    if (const APIJSONValue *logger = lookup.member(lookup.root(), "flow_logger", {}))
        document.flow_logger = readLogger(lookup, *logger);
    return document;
}

} // namespace kit
