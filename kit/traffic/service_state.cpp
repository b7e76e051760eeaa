#include "traffic/service_state.h"

#include <algorithm>
#include <limits>

#include "base/saturating.h"

namespace kit {

std::string_view rawValue(ServiceStatus status) {
    switch (status) {
    case ServiceStatus::running: return "running";
    case ServiceStatus::stopped: return "stopped";
    case ServiceStatus::starting: return "starting";
    case ServiceStatus::needsApproval: return "needsApproval";
    case ServiceStatus::notInstalled: return "notInstalled";
    case ServiceStatus::unknown: return "unknown";
    }
    return {};
}

std::string_view label(ServiceStatus status) {
    switch (status) {
    case ServiceStatus::running: return "Running";
    case ServiceStatus::stopped: return "Stopped";
    case ServiceStatus::starting: return "Starting";
    case ServiceStatus::needsApproval: return "Needs approval";
    case ServiceStatus::notInstalled: return "Not installed";
    case ServiceStatus::unknown: return "Unknown";
    }
    return {};
}

DatabaseStorage::DatabaseStorage(std::int64_t historyBytes, std::int64_t reclaimableBytes, std::int64_t logBytes,
                                 std::optional<std::int64_t> fileBytes, std::optional<TimePoint> oldestFlow,
                                 std::optional<TimePoint> oldestSample)
    : historyBytes(historyBytes), reclaimableBytes(reclaimableBytes), logBytes(logBytes),
      fileBytes(fileBytes.value_or(saturatingAdd(historyBytes, reclaimableBytes))), oldestFlow(oldestFlow),
      oldestSample(oldestSample) {}

DatabaseStorage DatabaseStorage::fromPages(std::int64_t pageSize, std::int64_t pageCount, std::int64_t freePages,
                                           std::int64_t fileBytes, std::int64_t logBytes,
                                           std::optional<TimePoint> oldestFlow, std::optional<TimePoint> oldestSample) {
    const std::int64_t used = std::max<std::int64_t>(pageCount, 0);
    const std::int64_t free = (freePages <= 0 || pageCount <= 0) ? 0 : std::min(pageCount, freePages);
    return DatabaseStorage(saturatingMultiply(pageSize, used - free), saturatingMultiply(free, pageSize), logBytes,
                           fileBytes, oldestFlow, oldestSample);
}

std::int64_t DatabaseStorage::onDiskBytes() const { return saturatingAdd(logBytes, fileBytes); }

std::optional<std::int64_t> DatabaseStorage::overCap(std::optional<std::int64_t> cap) const {
    if (!cap || historyBytes <= *cap) return std::nullopt;
    std::int64_t excess;
    if (__builtin_sub_overflow(historyBytes, *cap, &excess)) return std::numeric_limits<std::int64_t>::max();
    return excess;
}

} // namespace kit
