#include <gtest/gtest.h>

#include <limits>

#include "traffic/service_state.h"

using namespace kit;

TEST(ServiceStatus, RawValuesAndLabels) {
    EXPECT_EQ(fromRawValue<ServiceStatus>("needsApproval"), ServiceStatus::needsApproval);
    EXPECT_EQ(fromRawValue<ServiceStatus>("Needs approval"), std::nullopt);
    EXPECT_EQ(fromRawValue<ServiceStatus>("Running"), std::nullopt);
    EXPECT_EQ(label(ServiceStatus::notInstalled), "Not installed");
}

TEST(DatabaseStorage, PageFigures) {
    const struct {
        std::int64_t size, count, free, history, reclaimable;
    } cases[] = {
        {4096, 10, 3, 28672, 12288},
        {4096, 10, -1, 40960, 0},
        {4096, 0, 3, 0, 0},
        {4096, -4, 3, 0, 0},
        {4096, 5, 9, 0, 20480},
        {std::numeric_limits<std::int64_t>::max(), 4, 1, std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max()}, // products saturate
    };
    for (const auto &c : cases) {
        const DatabaseStorage s = DatabaseStorage::fromPages(c.size, c.count, c.free, 7, 9);
        EXPECT_EQ(s.historyBytes, c.history) << c.count << " " << c.free;
        EXPECT_EQ(s.reclaimableBytes, c.reclaimable) << c.count << " " << c.free;
        EXPECT_EQ(s.fileBytes, 7);
        EXPECT_EQ(s.logBytes, 9);
    }
}

TEST(DatabaseStorage, FileBytesOnDiskAndCap) {
    const DatabaseStorage s(100, 20, 5);
    EXPECT_EQ(s.fileBytes, 120);
    EXPECT_EQ(s.onDiskBytes(), 125);
    const DatabaseStorage big(1000, 0, 0, 0);
    EXPECT_EQ(big.overCap(std::nullopt), std::nullopt);
    EXPECT_EQ(big.overCap(1000), std::nullopt);
    EXPECT_EQ(big.overCap(400), 600);
    EXPECT_EQ(big.overCap(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::max());
}

TEST(ServiceState, EqualityCoversEveryField) {
    ServiceState a{ServiceStatus::running, ServiceStatus::stopped, "en0", std::nullopt, std::nullopt, 30, std::nullopt,
                   "1.0", false};
    ServiceState b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ServiceState>()(a), std::hash<ServiceState>()(b));
    b.demo = true;
    EXPECT_NE(a, b);
    b = a;
    b.storage = DatabaseStorage(0, 0, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ServiceState>()(a), std::hash<ServiceState>()(b));
}
