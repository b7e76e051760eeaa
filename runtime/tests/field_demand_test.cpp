/*
 * Publish counting, requirement checks and the built-in catalogues, and field demand: what a
 * committed set answers, overflow, protocol violations, and lookups racing commits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app_registry_support.h"
#include "base/fnv1a.h"
#include "metrics/prom_writer.h"
#include "nv/nv_errno.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "prom_page_check.h"

namespace {

std::string catalog_metrics() {
    std::vector<char> buf(1 << 16);
    nv_prom_writer w{};
    prom_writer_init(&w, buf.data(), 0, static_cast<int32_t>(buf.size()), "runtime-field-catalog");
    nv_runtime_emit_field_catalog_prometheus_metrics(&w);
    return std::string(buf.data(), static_cast<size_t>(w.length));
}

} /* namespace */

TEST(FieldCatalogs, BuiltinsCarryTheirNameHashes) {
    nv_runtime_clear_field_catalog();
    ASSERT_EQ(nv_runtime_register_builtin_field_catalogs(), 0);
    EXPECT_TRUE(nv_runtime_field_catalog_producer_exists("norvane.engine"));
    EXPECT_TRUE(nv_runtime_field_catalog_producer_exists("norvane.subscriber"));
    EXPECT_FALSE(nv_runtime_field_catalog_producer_exists(""));
    for (const char *name : {"flow.base_app", "flow.app", "flow.hostname", "flow.src_ip", "flow.dst_port",
                             "flow.packets_total", "flow.server_data_delay", "flow.subscriber_id"}) {
        const nv_field_def *d = nv_runtime_field_catalog_find_any(fnv1a32(name, std::strlen(name)));
        ASSERT_NE(d, nullptr) << name;
        EXPECT_STREQ(d->canonical_name, name);
    }
    const nv_field_def *sub = nv_runtime_field_catalog_find("norvane.subscriber", 0x2d645ead);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->json_key, "subscriber_id");
    EXPECT_EQ(sub->max_len, 17);
    EXPECT_EQ(nv_runtime_field_catalog_find("norvane.engine", 0x2d645ead), nullptr);

    const std::string text = catalog_metrics();
    EXPECT_NE(text.find("nvsg_active_field_schema_info{producer=\"norvane.engine\",schema_version=\"1\","
                        "fingerprint=\"f90ed591795d8839\"} 1"),
              std::string::npos);
    /* Built-in fields have slots but no plug-in, so their publishes are not counted. */
    EXPECT_NE(text.find("nvsg_field_publish_count_total{producer=\"norvane.engine\",field=\"flow.app\"} 0"),
              std::string::npos);
    nv_runtime_unregister_builtin_field_catalogs();
    EXPECT_FALSE(nv_runtime_field_catalog_producer_exists("norvane.engine"));
}

TEST(FieldCatalogs, SharedIdsAndRequirements) {
    nv_runtime_clear_field_catalog();
    const uint32_t a = fnv1a32("a", 1);
    const nv_field_def shared[2] = {{a, "a", 1, 3, 0, "", 0}, {a, "b", 1, 3, 0, "", 0}};
    const nv_field_catalog twice{"test.shared", 1, 1, shared, 2};
    EXPECT_EQ(nv_runtime_register_field_catalog(&twice), -NV_EEXIST);
    ASSERT_EQ(nv_runtime_register_builtin_field_catalogs(), 0);

    const nv_field_requirement_field app{0, "flow.app", 1, 3, 0x3};
    const nv_field_requirement_field needs_cidr{0, "flow.app", 1, 3, 0x803};
    const nv_field_requirement_field wrong_name{0x58ad2657, "flow.app", 1, 3, 0};
    struct Case {
        nv_field_catalog_requirement req;
        uint32_t code;
    } cases[] = {
        {{"norvane.engine", 1, 0, &app, 1}, NV_FIELD_REQ_OK}, /* fingerprint 0 matches any */
        {{"norvane.engine", 1, 0xf90ed591795d8839ull, &app, 1}, NV_FIELD_REQ_OK},
        {{"norvane.nothing", 1, 0, &app, 1}, NV_FIELD_REQ_MISSING_CATALOG},
        {{"norvane.engine", 2, 0, &app, 1}, NV_FIELD_REQ_SCHEMA_VERSION},
        {{"norvane.engine", 1, 5, &app, 1}, NV_FIELD_REQ_FINGERPRINT},
        {{"norvane.engine", 1, 0, nullptr, 1}, NV_FIELD_REQ_MISSING_FIELD},
        {{"norvane.engine", 1, 0, &wrong_name, 1}, NV_FIELD_REQ_ID_MISMATCH},
        {{"norvane.engine", 1, 0, &needs_cidr, 1}, NV_FIELD_REQ_OPS},
    };
    for (const Case &c : cases) {
        const nv_field_schema_requirement r{&c.req, 1};
        nv_field_requirement_result result{};
        EXPECT_EQ(nv_runtime_field_catalog_satisfies(&r, &result), c.code == NV_FIELD_REQ_OK ? 1 : 0);
        EXPECT_EQ(result.code, c.code) << c.req.producer_id << " " << c.req.schema_version;
        if (c.code == NV_FIELD_REQ_OPS) {
            EXPECT_EQ(result.required_value, 0x803u);
            EXPECT_EQ(result.registered_value, 0x1787u);
        }
    }
    nv_field_requirement_result result{};
    EXPECT_EQ(nv_runtime_field_catalog_satisfies(nullptr, &result), 0);
    EXPECT_EQ(result.code, NV_FIELD_REQ_MISSING_CATALOG);
    const nv_field_schema_requirement empty{nullptr, 0};
    EXPECT_EQ(nv_runtime_field_catalog_satisfies(&empty, &result), 1);

    const std::string text = catalog_metrics();
    EXPECT_NE(text.find("nvsg_field_schema_mismatch_total{producer=\"norvane.engine\",expected=\"2\",actual=\"1\"} 1"),
              std::string::npos);
    EXPECT_NE(text.find("expected=\"0x0000000000000005\",actual=\"0xf90ed591795d8839\"} 1"), std::string::npos);
    nv_runtime_clear_field_catalog();
}

TEST(FieldCatalogs, PublishCountsSurviveReRegistration) {
    nv_runtime_clear_field_catalog();
    nv_plugin_entry producer{};
    std::snprintf(producer.id, sizeof producer.id, "geo");
    const nv_field_def defs[2] = {{0, "flow.geo.country", 1, 4, 2, "country", 3}, {0, "flow.geo.asn", 5, 4, 0, "asn", 3}};
    const nv_field_catalog catalog{"geo.fields", 1, 7, defs, 2};
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(&producer);
    ASSERT_EQ(nv_runtime_register_field_catalog(&catalog), 0);
    const uint32_t country = fnv1a32("flow.geo.country", 16), asn = fnv1a32("flow.geo.asn", 12);
    for (int i = 0; i < 3; i++) nv_runtime_field_publish_count_record(country);
    nv_runtime_field_publish_count_record(asn);
    nv_runtime_field_publish_count_record(0);
    const nv_field_catalog fewer{"geo.fields", 2, 7, defs, 1};
    ASSERT_EQ(nv_runtime_register_field_catalog(&fewer), 0);
    nv_runtime_field_publish_count_record(country);
    nv_runtime_field_publish_count_record(asn); /* no longer in the catalogue: not counted */
    nv_runtime_restore_current_plugin(previous);
    nv_runtime_field_publish_count_record(country); /* no plug-in current: not counted */

    const std::string text = catalog_metrics();
    EXPECT_NE(text.find("nvsg_field_publish_count_total{producer=\"geo.fields\",field=\"flow.geo.country\"} 4"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("field=\"flow.geo.asn\""), std::string::npos);
    EXPECT_NE(text.find("nvsg_field_metric_pool_exhausted_total 0"), std::string::npos);
    nv_test::check_prometheus_page(text);
    ASSERT_EQ(nv_runtime_unregister_field_catalog("geo.fields"), 0);
    EXPECT_EQ(catalog_metrics().find("geo.fields"), std::string::npos);
    nv_runtime_clear_field_catalog();
}

namespace {

class FieldDemand : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        cap = apptest::capability();
        ASSERT_EQ(nv_app_registry_prepare_borrowed_internal(cap, &table.view), 0);
    }
    void TearDown() override { nv_app_registry_cancel_borrowed_internal(cap, &table.view); }

    void demand(const std::vector<std::pair<std::string, uint32_t>> &fields) {
        nv_runtime_field_demand_begin_internal(cap);
        for (const auto &[name, type] : fields) ASSERT_EQ(nv_runtime_field_demand_add_internal(cap, name.c_str(), type), 0);
        nv_runtime_field_demand_commit_internal(cap);
    }

    const void *cap = nullptr;
    apptest::AppTable table{{{10, "http"}, {101, "Google"}, {200, "Example"}}};
};

} /* namespace */

TEST_F(FieldDemand, CommittedSetAnswersAndOverflowRequiresEverything) {
    demand({{"flow.app", 1}, {"flow.app", 1}, {"flow.hostname", 1}});
    EXPECT_EQ(nv_runtime_is_field_required("flow.app", 1), 1);
    EXPECT_EQ(nv_runtime_is_field_required("flow.app", 5), 0) << "the same name with another type is another key";
    EXPECT_EQ(nv_runtime_is_field_required("flow.bytes_in", 6), 0);
    EXPECT_EQ(nv_runtime_is_field_required(nullptr, 1), 1);
    EXPECT_EQ(nv_runtime_is_field_required("flow.app", 0), 1);

    nv_runtime_field_demand_begin_internal(cap);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(nv_runtime_field_demand_add_internal(cap, ("flow.f" + std::to_string(i)).c_str(), 1), 0);
    EXPECT_EQ(nv_runtime_field_demand_add_internal(cap, "flow.f256", 1), -NV_ENOSPC);
    EXPECT_EQ(nv_runtime_field_demand_add_internal(cap, "flow.f0", 1), -NV_ENOSPC);
    nv_runtime_field_demand_commit_internal(cap);
    EXPECT_EQ(nv_runtime_is_field_required("flow.bytes_in", 6), 1);

    nv_runtime_field_demand_begin_internal(cap);
    ASSERT_EQ(nv_runtime_field_demand_add_internal(cap, "flow.app", 1), 0);
    nv_runtime_field_demand_stage_close_internal(cap);
    EXPECT_EQ(nv_runtime_is_field_required("flow.bytes_in", 6), 1) << "staged, not yet published";
    nv_runtime_field_demand_publish_staged_internal(cap);
    EXPECT_EQ(nv_runtime_is_field_required("flow.bytes_in", 6), 0);
}

TEST_F(FieldDemand, ProtocolBreachesEndTheProcess) {
    EXPECT_DEATH(nv_runtime_field_demand_add_internal(cap, "flow.app", 1),
                 "violated the generic config-update ABI: field demand call without the caller's transaction");
    EXPECT_DEATH(nv_runtime_field_demand_publish_staged_internal(cap), "staged field demand published");
    EXPECT_DEATH(nv_runtime_field_demand_begin_internal(&table), "not the live producer");
    EXPECT_DEATH(
        {
            nv_runtime_field_demand_begin_internal(cap);
            nv_runtime_field_demand_begin_internal(cap);
        },
        "second field demand begin");
    EXPECT_DEATH(
        {
            nv_runtime_field_demand_begin_internal(cap);
            nv_runtime_field_demand_add_internal(cap, "", 1);
        },
        "field demand add without a name or type");
}

TEST_F(FieldDemand, LookupsRacingCommitsNeverDropADemandedField) {
    demand({{"flow.app", 1}});
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lookups{0}, wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (nv_runtime_is_field_required("flow.app", 1) != 1) wrong.fetch_add(1);
            lookups.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000 || lookups.load() < 10000; i++)
        demand({{"flow.app", 1}, {"flow.f" + std::to_string(i % 50), 1}});
    stop.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
}
