#include "traffic/demo/mock_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/fnv.h"
#include "traffic/demo/mock_catalog.h"
#include "traffic/demo/split_mix.h"

namespace kit {

namespace {

struct Part {
    std::string key;
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> category;
    double weight = 0;
    std::string salt;
};

struct Scope {
    std::vector<std::pair<const MockHost *, std::vector<std::string>>> hosts;
    std::optional<std::vector<const MockProcess *>> processes;
    double hostShare = 0;
    double processShare = 1.0;
};

struct Ranges {
    TimeInterval data;
    TimeInterval display;
    double width = 0;
    std::vector<TimePoint> buckets;
};

std::vector<TimePoint> bucketStarts(const TimeInterval &range, double width) {
    std::vector<TimePoint> out;
    for (double t = width * std::floor(range.start.seconds / width); t < range.end.seconds; t += width)
        out.push_back(TimePoint{t});
    return out;
}

Ranges ranges(const Period &period, TimePoint now, const Calendar &calendar) {
    Ranges r;
    r.data = period.range(now, calendar);
    r.display = period.drawnRange(r.data, calendar);
    r.width = period.bucket();
    r.buckets = bucketStarts(r.display, r.width);
    return r;
}

struct Port {
    std::int64_t number;
    std::int64_t protocol;
};

Port portOf(const MockApp &app) {
    if (app.baseApp == "quic") return {443, 17};
    if (app.baseApp == "ssh") return {22, 6};
    if (app.baseApp == "dns") return {53, 17};
    if (app.baseApp == "unknown_udp") return {5353, 17};
    return {443, 6};
}

std::string portKeyOf(const MockApp &app) {
    const Port p = portOf(app);
    return MockHistory::portKey(p.number, p.protocol);
}

std::vector<std::string> pieces(const std::string &key) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = key.find('|', start);
        out.push_back(key.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

void restrict(std::optional<std::set<std::string>> &restriction, const std::string &value) {
    if (!restriction) restriction = std::set<std::string>{value};
    else if (restriction->contains(value)) restriction = std::set<std::string>{value};
    else restriction = std::set<std::string>{};
}

std::optional<Scope> scopeOf(const MockApp &app, const std::vector<Filter> &filters) {
    std::optional<std::set<std::string>> hosts, endpoints, processes;
    for (const Filter &filter : filters) {
        const std::vector<std::string> p = pieces(filter.key);
        switch (filter.pivot) {
        case Pivot::app:
            if (filter.key != app.name) return std::nullopt;
            break;
        case Pivot::host:
            if (p.size() != 2 || p[0] != app.name) return std::nullopt;
            restrict(hosts, p[1]);
            break;
        case Pivot::endpoint:
            if (p.size() != 3 || p[0] != app.name) return std::nullopt;
            restrict(hosts, p[1]);
            restrict(endpoints, p[1] + "|" + p[2]);
            break;
        case Pivot::process:
            if (app.processes.empty()) {
                if (filter.key != "Unattributed") return std::nullopt;
            } else if (std::none_of(app.processes.begin(), app.processes.end(),
                                    [&](const MockProcess &m) { return m.name == filter.key; })) {
                return std::nullopt;
            }
            restrict(processes, filter.key);
            break;
        case Pivot::port:
            if (filter.key != portKeyOf(app)) return std::nullopt;
            break;
        }
    }
    Scope scope;
    double kept = 0, all = 0;
    for (const MockHost &host : app.hosts) {
        all += host.weight;
        if (hosts && !hosts->contains(host.name)) continue;
        std::vector<std::string> remaining;
        for (const std::string &endpoint : host.endpoints)
            if (!endpoints || endpoints->contains(host.name + "|" + endpoint)) remaining.push_back(endpoint);
        if (remaining.empty()) continue;
        kept += host.weight * static_cast<double>(remaining.size()) / static_cast<double>(host.endpoints.size());
        scope.hosts.emplace_back(&host, std::move(remaining));
    }
    if (scope.hosts.empty()) return std::nullopt;
    scope.hostShare = kept / all;
    if (!app.processes.empty()) {
        std::vector<const MockProcess *> remaining;
        double keptWeight = 0, allWeight = 0;
        for (const MockProcess &process : app.processes) {
            allWeight += process.weight;
            if (processes && !processes->contains(process.name)) continue;
            remaining.push_back(&process);
            keptWeight += process.weight;
        }
        if (remaining.empty()) return std::nullopt;
        scope.processShare = keptWeight / allWeight;
        scope.processes = std::move(remaining);
    }
    return scope;
}

bool weekend(TimePoint t, const Calendar &calendar) {
    const int day = calendar.weekday(t);
    return day == 7 || day == 1;
}

std::vector<double> appBuckets(const MockApp &app, double share, const std::vector<TimePoint> &buckets,
                               const TimeInterval &range, const Calendar &calendar) {
    if (buckets.empty()) return {};
    SplitMix stream(fnv1a64("buckets:" + app.name) ^ MockHistory::seconds(range.start));
    const double width = buckets.size() >= 2 ? buckets[1] - buckets[0] : 300.0;
    std::vector<double> out;
    out.reserve(buckets.size());
    for (const TimePoint b : buckets) {
        if (!(b < range.end)) {
            out.push_back(0);
            continue;
        }
        const double dropout = stream.unit() > 0.94 ? 0.05 : 1.0;
        const double base = (weekend(b, calendar) ? 0.45 : 1.0) * MockHistory::curve(b, calendar) * share *
                            static_cast<double>(MockHistory::dayBytes) / 288;
        const double jitter = 0.5 + stream.unit();
        const double f = std::clamp((range.end - b) / width, 0.0, 1.0);
        out.push_back(dropout * base * jitter * (width / 300) * f);
    }
    return out;
}

std::vector<Part> partsOf(const MockApp &app, const Scope &scope, Pivot pivot) {
    std::vector<Part> parts;
    switch (pivot) {
    case Pivot::app:
        parts.push_back({app.name, app.name, app.baseApp, app.category, 1.0, app.name});
        break;
    case Pivot::host:
        for (const auto &[host, endpoints] : scope.hosts) {
            const std::string label = host->name.empty() ? "(no hostname)" : host->name;
            const double weight = scope.hostShare > 0 ? host->weight * static_cast<double>(endpoints.size()) /
                                                            static_cast<double>(host->endpoints.size()) / scope.hostShare
                                                      : 0;
            parts.push_back({app.name + "|" + host->name, label, app.name, app.category, weight, label + app.name});
        }
        break;
    case Pivot::endpoint:
        for (const auto &[host, endpoints] : scope.hosts)
            for (const std::string &endpoint : endpoints) {
                const double weight =
                    scope.hostShare > 0 ? host->weight / static_cast<double>(host->endpoints.size()) / scope.hostShare : 0;
                parts.push_back({app.name + "|" + host->name + "|" + endpoint, endpoint,
                                 host->name.empty() ? app.name : host->name, app.category, weight, endpoint + app.name});
            }
        break;
    case Pivot::process:
        if (!scope.processes) {
            parts.push_back({"Unattributed", "Unattributed", app.name, std::nullopt, 1.0, "?" + app.name});
        } else {
            double sum = 0;
            for (const MockProcess *process : *scope.processes) sum += process->weight;
            for (const MockProcess *process : *scope.processes)
                parts.push_back({process->name, process->name, process->bundleID.value_or("command-line tool"),
                                 app.category, process->weight / sum, process->name + app.name});
        }
        break;
    case Pivot::port: {
        const std::string key = portKeyOf(app);
        parts.push_back({key, key, app.name, app.category, 1.0, key + app.name});
        break;
    }
    }
    return parts;
}

std::vector<std::vector<double>> split(const std::vector<double> &series, const std::vector<Part> &parts,
                                       const TimeInterval &range) {
    double sum = 0;
    std::vector<SplitMix> streams;
    for (const Part &part : parts) {
        sum += part.weight;
        streams.emplace_back(fnv1a64("split:" + part.salt) ^ MockHistory::seconds(range.start));
    }
    std::vector<std::vector<double>> out(parts.size());
    std::vector<double> v(parts.size());
    for (const double e : series) {
        double total = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            v[i] = parts[i].weight * (0.5 + streams[i].unit());
            total += v[i];
        }
        for (std::size_t i = 0; i < parts.size(); ++i) out[i].push_back(total > 0 ? sum * e * v[i] / total : 0);
    }
    return out;
}

UsageRow rowOf(Pivot pivot, const Part &part, const MockApp &app, const std::vector<double> &bytes,
               const std::vector<TimePoint> &buckets, const TimeInterval &range) {
    std::vector<SeriesPoint> points;
    Traffic traffic;
    for (std::size_t j = 0; j < std::min(bytes.size(), buckets.size()); ++j) {
        const SeriesPoint point{buckets[j], static_cast<std::int64_t>(bytes[j] * app.inRatio),
                                static_cast<std::int64_t>(bytes[j] * (1 - app.inRatio))};
        traffic.bytesIn += point.bytesIn;
        traffic.bytesOut += point.bytesOut;
        points.push_back(point);
    }
    const double duration = range.duration();
    const auto flows = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::max(duration / 86400, 0.2) *
                                     (static_cast<double>(traffic.bytesIn + traffic.bytesOut) / 1'000'000 * app.flowsPerMB)));
    traffic.packetsIn = traffic.bytesIn / 1100;
    traffic.packetsOut = traffic.bytesOut / 380;
    SplitMix stream(fnv1a64(part.salt) ^ MockHistory::seconds(range.start));
    std::optional<double> rtt;
    if (app.rttMs) rtt = *app.rttMs * (0.85 + 0.3 * stream.unit());
    const TimePoint firstSeen = range.start + std::min(duration * 0.25, 3600.0) * stream.unit();
    const TimePoint lastSeen = range.end - std::min(duration * 0.125, 1800.0) * stream.unit();
    return UsageRow(pivot, part.key, part.label, part.detail, part.category, traffic, flows, rtt, firstSeen, lastSeen,
                    std::move(points));
}

std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<TimePoint> latest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

std::vector<UsageRow> merged(std::vector<UsageRow> rows, Pivot pivot) {
    std::vector<UsageRow> out;
    for (UsageRow &row : rows) {
        const auto kept = std::find_if(out.begin(), out.end(), [&](const UsageRow &r) { return r.key() == row.key(); });
        if (kept == out.end()) {
            out.push_back(std::move(row));
            continue;
        }
        kept->traffic = kept->traffic + row.traffic;
        kept->flows = saturatingAdd(kept->flows, row.flows);
        const std::size_t n = std::min(kept->series.size(), row.series.size());
        kept->series.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            kept->series[j].bytesIn = saturatingAdd(kept->series[j].bytesIn, row.series[j].bytesIn);
            kept->series[j].bytesOut = saturatingAdd(kept->series[j].bytesOut, row.series[j].bytesOut);
        }
        kept->firstSeen = earliest(kept->firstSeen, row.firstSeen);
        kept->lastSeen = latest(kept->lastSeen, row.lastSeen);
        if (pivot == Pivot::process) kept->detail = row.detail;
    }
    std::stable_sort(out.begin(), out.end(), [](const UsageRow &a, const UsageRow &b) {
        return a.traffic.bytesIn + a.traffic.bytesOut > b.traffic.bytesIn + b.traffic.bytesOut;
    });
    return out;
}

std::vector<FlowClassifier> demoClassifiers(std::int64_t i) {
    switch (i % 5) {
    case 0: return {{"threat", "tor_proxy"}};
    case 1: return {{"tracker", "ads"}};
    case 2: return {{"dns_bypass", "doh"}};
    case 3: return {{"threat", "tor_proxy"}, {"tracker", "ads"}};
    default: return {};
    }
}

} // namespace

std::uint64_t MockHistory::seconds(TimePoint t) {
    if (!(t.seconds > 0)) return 0;
    if (t.seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t.seconds);
}

std::string MockHistory::portKey(std::int64_t port, std::int64_t ipProtocol) {
    return std::to_string(port) + "/" + (ipProtocol == 17 ? "udp" : "tcp");
}

double MockHistory::curve(TimePoint t, const Calendar &calendar) {
    const double h = calendar.hour(t) + calendar.minute(t) / 60.0;
    return 0.06 + 1.4 * std::exp(-(h - 10.5) * (h - 10.5) / 4.5) + 1.2 * std::exp(-(h - 16.5) * (h - 16.5) / 7) +
           0.35 * std::exp(-(h - 21.5) * (h - 21.5) / 3);
}

std::vector<UsageRow> MockHistory::usage(const Period &period, Pivot pivot, const std::vector<Filter> &filters,
                                         const Now &now, const Calendar &calendar) {
    const Ranges r = ranges(period, now(), calendar);
    std::vector<UsageRow> rows;
    for (const MockApp &app : MockCatalog::apps()) {
        const std::optional<Scope> scope = scopeOf(app, filters);
        if (!scope) continue;
        const std::vector<double> series =
            appBuckets(app, scope->hostShare * scope->processShare * app.weight, r.buckets, r.data, calendar);
        const std::vector<Part> parts = partsOf(app, *scope, pivot);
        const auto shares = split(series, parts, r.data);
        for (std::size_t i = 0; i < parts.size(); ++i)
            rows.push_back(rowOf(pivot, parts[i], app, shares[i], r.buckets, r.data));
    }
    return merged(std::move(rows), pivot);
}

UsageRow MockHistory::total(const Period &period, const std::vector<Filter> &filters, const Now &now,
                            const Calendar &calendar) {
    const std::vector<UsageRow> rows = usage(period, Pivot::app, filters, now, calendar);
    const Ranges r = ranges(period, now(), calendar);
    std::vector<SeriesPoint> series;
    for (const TimePoint b : r.buckets) series.push_back({b, 0, 0});
    Traffic traffic;
    std::int64_t flows = 0;
    for (const UsageRow &row : rows) {
        traffic = traffic + row.traffic;
        flows = saturatingAdd(flows, row.flows);
        for (std::size_t j = 0; j < std::min(series.size(), row.series.size()); ++j) {
            series[j].bytesIn = saturatingAdd(series[j].bytesIn, row.series[j].bytesIn);
            series[j].bytesOut = saturatingAdd(series[j].bytesOut, row.series[j].bytesOut);
        }
    }
    return UsageRow(Pivot::app, "total", filters.empty() ? "All traffic" : filters.back().label, std::nullopt,
                    std::nullopt, traffic, flows, std::nullopt, r.data.start, r.data.end, std::move(series));
}

std::vector<DaySummary> MockHistory::days(std::int64_t limit, const Now &now, const Calendar &calendar) {
    std::vector<DaySummary> out;
    if (limit <= 0) return out;
    const CivilDate today = calendar.date(now());
    static const char *const topApps[] = {"ChatGPT", "tls1.3", "GitHub", "Anthropic", "Apple"};
    for (std::int64_t i = 0; i < limit; ++i) {
        const CivilDate date = today.addingDays(-static_cast<int>(std::min<std::int64_t>(i, INT32_MAX)));
        const TimePoint dayStart = calendar.startOfDay(date);
        const TimePoint dayEnd = calendar.startOfDay(date.addingDays(1));
        const TimePoint dataEnd = i == 0 ? now() : dayEnd;
        SplitMix stream(seconds(dayStart));
        const double factor = (0.7 + 0.6 * stream.unit()) * (weekend(dayStart, calendar) ? 0.45 : 1.0);
        DaySummary day;
        day.day = dayStart;
        for (const TimePoint t : bucketStarts({dayStart, dayEnd}, 300)) {
            SeriesPoint point{t, 0, 0};
            if (t < dataEnd) {
                const auto v = static_cast<std::int64_t>((0.6 + 0.8 * stream.unit()) * factor * curve(t, calendar) *
                                                         39583333.333333336);
                point.bytesIn = static_cast<std::int64_t>(static_cast<double>(v) * 0.8);
                point.bytesOut = static_cast<std::int64_t>(static_cast<double>(v) * 0.2);
            }
            day.traffic.bytesIn += point.bytesIn;
            day.traffic.bytesOut += point.bytesOut;
            day.series.push_back(point);
        }
        day.traffic.packetsIn = day.traffic.bytesIn / 900;
        day.traffic.packetsOut = day.traffic.bytesOut / 300;
        day.flows = static_cast<std::int64_t>(static_cast<double>(day.traffic.bytesIn + day.traffic.bytesOut) / 1'000'000 * 9);
        day.appCount = static_cast<std::int64_t>(8 * stream.unit()) + 9;
        day.hostCount = static_cast<std::int64_t>(40 * stream.unit()) + 30;
        day.topApp = topApps[stream.pick(5)];
        out.push_back(std::move(day));
    }
    return out;
}

std::vector<FlowRecord> MockHistory::flows(const Period &period, const std::vector<Filter> &filters, std::int64_t limit,
                                           const Now &now, const Calendar &calendar) {
    if (limit <= 0) return {};
    const Ranges r = ranges(period, now(), calendar);
    const std::uint64_t base = seconds(r.data.start) + 7;
    std::vector<std::pair<const MockApp *, Scope>> candidates;
    for (const MockApp &app : MockCatalog::apps())
        if (auto scope = scopeOf(app, filters)) candidates.emplace_back(&app, std::move(*scope));
    if (candidates.empty()) return {};
    const double span = r.display.duration();
    const std::int64_t attempts = saturatingMultiply(limit, 6);
    std::vector<FlowRecord> records;
    for (std::int64_t i = 0; i < attempts; ++i) {
        SplitMix stream(base + 9 * SplitMix::increment * static_cast<std::uint64_t>(i));
        const auto &[app, scope] = candidates[stream.pick(candidates.size())];
        const auto &[host, endpoints] = scope.hosts[stream.pick(scope.hosts.size())];
        const std::string &endpoint = endpoints[stream.pick(endpoints.size())];
        const TimePoint start = r.data.start + span * stream.unit();
        const double duration = 900 * stream.unit();
        const auto bytes = static_cast<std::int64_t>(std::pow(10.0, 3 + 5 * stream.unit()));
        const bool ended = stream.unit() > 0.3 || start + duration < r.data.end;
        if (!(start < r.data.end)) continue;
        const MockProcess *process = scope.processes ? (*scope.processes)[stream.pick(scope.processes->size())] : nullptr;
        const bool bursty = stream.unit() > 0.5;
        std::optional<double> rtt;
        if (app->rttMs) rtt = *app->rttMs * (0.8 + 0.4 * stream.unit());

        FlowRecord record;
        record.flowKey = i + 36000;
        record.app = app->name;
        record.baseApp = app->baseApp;
        record.hostname = host->name;
        record.destination = endpoint;
        const Port port = portOf(*app);
        record.destinationPort = port.number;
        record.ipProtocol = port.protocol;
        record.start = start;
        if (ended) record.end = std::min(start + duration, r.data.end);
        record.traffic = {static_cast<std::int64_t>(app->inRatio * static_cast<double>(bytes)),
                          static_cast<std::int64_t>((1 - app->inRatio) * static_cast<double>(bytes)), bytes / 1200,
                          bytes / 4000};
        record.rttMs = rtt;
        if (app->inRatio > 0.7) record.behavior.push_back("download");
        if (bytes > 50'000'000) record.behavior.push_back("bulk_transfer");
        if (app->inRatio < 0.6) record.behavior.push_back("interactive");
        if (bursty) record.behavior.push_back("bursty");
        record.classifiers = demoClassifiers(i);
        record.scores = {FlowScore{"privacy", 3, "tracker_companies"}};
        if (process) {
            const auto pid = static_cast<std::int32_t>(60000 * stream.unit()) + 400;
            record.process = ProcessIdentity{pid, process->bundleID,
                                             process->bundleID ? "/Applications/" + process->name + ".app"
                                                               : "/usr/bin/" + process->name,
                                             process->name};
        }
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(), [](const FlowRecord &a, const FlowRecord &b) { return a.start > b.start; });
    if (records.size() > static_cast<std::size_t>(limit)) records.resize(static_cast<std::size_t>(limit));
    return records;
}

std::vector<FlowRecord> MockHistory::flows(const TimeInterval &during, std::int64_t limit, const Now &now,
                                           const Calendar &calendar) {
    std::vector<FlowRecord> out;
    for (FlowRecord &record : flows(Period::lastHour(), {}, limit, now, calendar))
        if (!(record.start > during.end) && !(record.end.value_or(record.start) < during.start))
            out.push_back(std::move(record));
    return out;
}

} // namespace kit
