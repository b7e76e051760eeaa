#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/fnv.h"
#include "traffic/demo/demo_clock.h"
#include "traffic/demo/mock_catalog.h"
#include "traffic/demo/split_mix.h"

using namespace kit;

TEST(DemoClock, RunsInSegmentsAtItsSpeed) {
    double real = 1'000'000;
    DemoClock clock(60, TimePoint{5000}, [&] { return TimePoint{real}; });
    EXPECT_EQ(clock.now(), TimePoint{5000});
    real += 10;
    EXPECT_EQ(clock.now(), TimePoint{5600});
    clock.setSpeed(1);
    EXPECT_EQ(clock.now(), TimePoint{5600});
    real += 2;
    EXPECT_EQ(clock.now(), TimePoint{5602});
    clock.setSpeed(0);
    real += 100;
    EXPECT_EQ(clock.now(), TimePoint{5602});
    clock.setSpeed(-2);
    real += 1;
    EXPECT_EQ(clock.now(), TimePoint{5600});
    EXPECT_EQ(clock.speed(), -2);
    clock.setSpeed(60);
    clock.reset();
    EXPECT_EQ(clock.now(), TimePoint{real});
    real += 1;
    EXPECT_EQ(clock.now(), TimePoint{real + 59});
    EXPECT_EQ(clock.speed(), 60);
}

// A rebase is atomic: readers racing speed changes never see demo time step back while every
// speed is positive (a half-done rebase would mix the old start with the new speed).
TEST(DemoClock, ReadersNeverSeeAHalfDoneRebase) {
    double real = 0;
    std::mutex realLock;
    DemoClock clock(60, TimePoint{1'000'000}, [&] {
        std::lock_guard guard(realLock);
        return TimePoint{real += 0.001};
    });
    std::atomic<bool> stop = false;
    std::vector<std::thread> readers;
    std::atomic<int> backwards = 0;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            TimePoint last = clock.now();
            while (!stop) {
                const TimePoint t = clock.now();
                if (t < last) ++backwards;
                last = t;
            }
        });
    for (int i = 0; i < 20000; ++i) clock.setSpeed(i % 2 ? 1 : 3600);
    stop = true;
    for (auto &reader : readers) reader.join();
    EXPECT_EQ(backwards, 0);
}

TEST(DemoClock, ReadsRealTimeAtSpeedOne) {
    const TimePoint start = TimePoint::now();
    DemoClock clock(1, start);
    EXPECT_LT(std::fabs(clock.now() - TimePoint::now()), 1.0);
}

TEST(DemoPrimitives, MatchThePublishedVectors) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
    // The reference sequence of state 0 is e220a8397b1dcdaf, 6e789e6aa1b965f4, 06c45d188009454f;
    // seeding already adds the increment once, so our first draw is its second.
    SplitMix generator(0);
    EXPECT_EQ(generator.next(), 0x6e789e6aa1b965f4ull);
    EXPECT_EQ(generator.next(), 0x06c45d188009454full);
    SplitMix units(42);
    for (int i = 0; i < 1000; ++i) {
        const double u = units.unit();
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
}

TEST(MockCatalog, TableHoldsItsShape) {
    const auto &apps = MockCatalog::apps();
    ASSERT_EQ(apps.size(), 19u);
    for (const MockApp &app : apps) {
        double hostWeights = 0;
        for (const MockHost &host : app.hosts) {
            hostWeights += host.weight;
            EXPECT_GE(host.endpoints.size(), 1u);
            EXPECT_LE(host.endpoints.size(), 4u);
        }
        EXPECT_NEAR(hostWeights, 1.0, 1e-12) << app.name;
        EXPECT_EQ(app.rttMs.has_value(), app.baseApp != "quic" && app.baseApp != "unknown_udp") << app.name;
    }
}

TEST(MockCatalog, BuildsTheDemoCatalogue) {
    const Catalogue catalogue = MockCatalog::catalogue();
    ASSERT_EQ(catalogue.entries.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(catalogue.entries[i].key, (CatalogueEntry::Key{"demo", CatalogueOrigin::bundle, static_cast<std::uint32_t>(1000 + i)}));
        EXPECT_EQ(catalogue.index.at(catalogue.entries[i].key), i);
    }
    const auto &icloud = catalogue.entries[5];
    EXPECT_EQ(icloud.name, "iCloud");
    EXPECT_EQ(icloud.metadata.vendor, "Apple");
    EXPECT_EQ(icloud.metadata.vendorIcon, "apple");
    EXPECT_EQ(icloud.metadata.icon, std::nullopt);
    const auto &fastly = catalogue.entries[13];
    EXPECT_EQ(fastly.name, "Fastly");
    EXPECT_EQ(fastly.categories, (std::vector<CatalogueCategory>{{"infrastructure", "Infrastructure", "server"}, {"cdn", "CDN", std::nullopt}}));
    const auto &anthropic = catalogue.entries[1];
    EXPECT_EQ(anthropic.metadata.icon, "anthropic");
    EXPECT_EQ(anthropic.metadata.vendor, std::nullopt);
    EXPECT_EQ(catalogue.entries[6].slug, "microsoft-365");
    EXPECT_EQ(catalogue.entries[9].slug, "docker-hub");
    EXPECT_EQ(catalogue.identity.bundle->mappedBytes, 9437184u);
    EXPECT_EQ(catalogue.availableMetadata, (std::vector<std::string>{"vendor", "icon", "vendor_icon"}));

    // A key that occurs twice indexes its later position.
    std::vector<CatalogueEntry> twice{catalogue.entries[0], catalogue.entries[1], catalogue.entries[0]};
    const Catalogue repeated(catalogue.identity, twice, {});
    EXPECT_EQ(repeated.index.at(catalogue.entries[0].key), 2u);
    EXPECT_EQ(repeated.index.size(), 2u);
}
