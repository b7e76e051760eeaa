#pragma once

// The background services as the status views show them, and the history store's size.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/hashing.h"
#include "base/raw_value.h"
#include "base/time_point.h"

namespace kit {

enum class ServiceStatus { running, stopped, starting, needsApproval, notInstalled, unknown };

template <>
struct EnumCases<ServiceStatus> {
    static constexpr std::array all{ServiceStatus::running,       ServiceStatus::stopped,
                                    ServiceStatus::starting,      ServiceStatus::needsApproval,
                                    ServiceStatus::notInstalled,  ServiceStatus::unknown};
};
std::string_view rawValue(ServiceStatus status);
std::string_view label(ServiceStatus status);

enum class ServiceCommand { start, stop, restart };

// Products and sums of the figures saturate at the ends of the signed 64-bit range.
struct DatabaseStorage {
    std::int64_t historyBytes = 0;
    std::int64_t reclaimableBytes = 0;
    std::int64_t logBytes = 0;  // write-ahead log and shared-memory file
    std::int64_t fileBytes = 0; // the main file
    std::optional<TimePoint> oldestFlow;
    std::optional<TimePoint> oldestSample;

    // Without fileBytes, the file holds history and reclaimable pages.
    DatabaseStorage(std::int64_t historyBytes, std::int64_t reclaimableBytes, std::int64_t logBytes,
                    std::optional<std::int64_t> fileBytes = std::nullopt,
                    std::optional<TimePoint> oldestFlow = std::nullopt,
                    std::optional<TimePoint> oldestSample = std::nullopt);
    // The figures of a page-based store (note fileBytes before logBytes).
    static DatabaseStorage fromPages(std::int64_t pageSize, std::int64_t pageCount, std::int64_t freePages,
                                     std::int64_t fileBytes, std::int64_t logBytes,
                                     std::optional<TimePoint> oldestFlow = std::nullopt,
                                     std::optional<TimePoint> oldestSample = std::nullopt);

    std::int64_t onDiskBytes() const;
    // By how much historyBytes exceeds the cap; absent without a cap or when within it.
    std::optional<std::int64_t> overCap(std::optional<std::int64_t> cap) const;

    friend bool operator==(const DatabaseStorage &, const DatabaseStorage &) = default;
    void hashInto(Hasher &h) const {
        h.combineAll(historyBytes, reclaimableBytes, logBytes, fileBytes, oldestFlow, oldestSample);
    }
};

struct ServiceState {
    ServiceStatus engine = ServiceStatus::unknown;
    ServiceStatus mcp = ServiceStatus::unknown;
    std::string captureInterface;
    std::optional<TimePoint> engineSince;
    std::optional<DatabaseStorage> storage;
    std::int64_t retentionDays = 0; // 0: no age limit, or none known
    std::optional<std::int64_t> databaseCapBytes;
    std::string version;
    bool demo = false;

    friend bool operator==(const ServiceState &, const ServiceState &) = default;
    void hashInto(Hasher &h) const {
        h.combine(rawValue(engine));
        h.combine(rawValue(mcp));
        h.combineAll(captureInterface, engineSince, storage, retentionDays, databaseCapBytes, version, demo);
    }
};

} // namespace kit

KIT_STD_HASH(kit::DatabaseStorage);
KIT_STD_HASH(kit::ServiceState);
