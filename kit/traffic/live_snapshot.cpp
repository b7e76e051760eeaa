#include "traffic/live_snapshot.h"

#include <algorithm>

#include "base/utf8_text.h"
#include "traffic/flow_record.h"

namespace kit {

namespace {
std::optional<std::size_t> scorePosition(InsightColumn column) {
    const auto &cols = LiveScoreCells::columns;
    const auto found = std::find(cols.begin(), cols.end(), column);
    if (found == cols.end()) return std::nullopt;
    return static_cast<std::size_t>(found - cols.begin());
}
} // namespace

LiveScoreCells::LiveScoreCells(const std::map<InsightColumn, std::int64_t> &values) {
    for (const auto &[column, value] : values) set(column, value);
}

std::optional<std::int64_t> LiveScoreCells::operator[](InsightColumn column) const {
    if (const auto i = scorePosition(column)) return cells[*i];
    return std::nullopt;
}

void LiveScoreCells::set(InsightColumn column, std::optional<std::int64_t> value) {
    if (const auto i = scorePosition(column)) cells[*i] = value;
}

void LiveScoreCells::mergeIn(const LiveScoreCells &other) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!other.cells[i]) continue;
        if (!cells[i]) cells[i] = other.cells[i];
        else if (i < 4) cells[i] = std::min(*cells[i], *other.cells[i]);
        else cells[i] = saturatingAdd(*cells[i], *other.cells[i]);
    }
}

void LiveScoreCells::hashInto(Hasher &h) const {
    for (const auto &cell : cells) h.combine(cell);
}

LiveNode::LiveNode(std::string key, InsightField field, std::string value, std::vector<std::string> values,
                   std::string label, Rate rate, std::int64_t activeFlows, std::optional<double> rttMs,
                   std::vector<RateSample> history, std::vector<LiveNode> children, bool tombstone,
                   std::optional<std::int64_t> leafCount, LiveScoreCells scores)
    : key(std::move(key)), field(field), value(std::move(value)), values(std::move(values)), label(std::move(label)),
      rate(rate), activeFlows(activeFlows), rttMs(rttMs), history(std::move(history)), children(std::move(children)),
      tombstone(tombstone), scores(scores) {
    if (leafCount) {
        this->leafCount = *leafCount;
    } else if (!this->children.empty()) {
        this->leafCount = 0;
        for (const LiveNode &child : this->children) this->leafCount = saturatingAdd(this->leafCount, child.leafCount);
    }
}

void LiveNode::hashInto(Hasher &h) const {
    h.combineAll(key, field, value, values, label, rate, activeFlows, rttMs, history, children, tombstone, leafCount,
                 scores, applications);
}

LiveSnapshot::LiveSnapshot(TimePoint at, Rate rate, std::optional<Rate> intervalRate, std::int64_t activeFlows,
                           double newFlowsPerSecond, std::vector<LiveRow> apps,
                           std::vector<LiveApplicationRow> applications, std::vector<LiveNode> tree,
                           std::vector<InsightField> path, LiveStatus status)
    : status(std::move(status)), at(at), rate(rate), intervalRate(intervalRate.value_or(rate)),
      activeFlows(activeFlows), newFlowsPerSecond(newFlowsPerSecond), apps(std::move(apps)),
      applications(std::move(applications)), tree(std::move(tree)), path(std::move(path)) {}

bool LiveSnapshot::isUnattributed() const {
    return std::all_of(applications.begin(), applications.end(),
                       [](const LiveApplicationRow &row) { return row.applicationID.empty(); });
}

std::string LiveLevel::category(std::string_view path) {
    std::vector<std::string_view> components = scalarParts(path, U'/', true);
    if (!components.empty() && components.back().empty()) components.pop_back();
    std::string result;
    for (const std::string_view component : components) {
        const std::size_t length = result.size() + (result.empty() ? 0 : 1) + component.size();
        if (length > maxBytes) {
            if (result.empty()) result = std::string(utf8Prefix(component, maxBytes));
            break;
        }
        if (!result.empty()) result += '/';
        result += component;
    }
    return repairedUtf8(result);
}

std::string LiveLevel::classifiers(std::string_view text) {
    if (text.size() <= maxBytes) return std::string(text);
    const std::vector<std::string_view> parts = scalarParts(text, U';', true);
    constexpr std::size_t keptLimit = 61;
    std::size_t kept = 0, length = 0;
    for (const std::string_view part : parts) {
        const std::size_t next = length + part.size() + (kept == 0 ? 0 : 1);
        if (next > keptLimit) break;
        length = next;
        ++kept;
    }
    std::string out;
    for (std::size_t i = 0; i < kept; ++i) {
        if (i) out += ';';
        out += parts[i];
    }
    if (kept) out += ';';
    return out + "+" + std::to_string(parts.size() - kept);
}

} // namespace kit
