#include <gtest/gtest.h>

#include "nv/nv_errno.h"
#include "nv/nv_field_catalog.h"

namespace {

int register_one(const char *name, uint32_t id, const char *key, const char *producer = "test.catalog") {
    const nv_field_def def{id, name, 1, 3, 64, key, 7};
    const nv_field_catalog catalog{producer, 1, 1, &def, 1};
    return nv_runtime_register_field_catalog(&catalog);
}

TEST(FieldCatalog, RegistrationChecksAndLookupById) {
    struct Case {
        const char *name;
        uint32_t id;
        const char *key;
        int result;
    } cases[] = {
        {"flow.app", 0xcbb0da60, "app", 0}, /* explicit id equal to the FNV-1a of the name */
        {"flow.app", 0xcbb0da61, "app", -NV_EINVAL},
        {"flow.x", 0, "a__b|hex32", -NV_EINVAL}, /* both key forms at once */
        {"flow.x", 0, "__a", -NV_EINVAL},
        {"flow.x", 0, "a__", -NV_EINVAL},
        {"flow.x", 0, "tls__sni", 0},
        {"flow.x", 0, "tls.sni|hex32", 0},
        {nullptr, 0, "x", -NV_EINVAL},
    };
    for (const Case &c : cases) EXPECT_EQ(register_one(c.name, c.id, c.key), c.result) << (c.key ? c.key : "");
    nv_runtime_unregister_field_catalog("test.catalog");

    const nv_field_def dup[2] = {{7, "a", 1, 3, 0, "", 0}, {7, "b", 1, 3, 0, "", 0}};
    const nv_field_catalog same_id{"test.catalog", 1, 1, dup, 2};
    EXPECT_EQ(nv_runtime_register_field_catalog(&same_id), -NV_EINVAL); /* 7 is not the hash of "a" */
    const nv_field_def twice[2] = {{0, "a", 1, 3, 0, "", 0}, {0, "a", 5, 3, 0, "", 0}};
    const nv_field_catalog twice_cat{"test.catalog", 1, 1, twice, 2};
    EXPECT_EQ(nv_runtime_register_field_catalog(&twice_cat), -NV_EEXIST);

    ASSERT_EQ(register_one("flow.inspection.tls.sni", 0, "tls.sni"), 0);
    nv_field_def_snapshot snap;
    EXPECT_EQ(nv_runtime_field_catalog_snapshot_any(0, &snap), 0);
    const uint32_t sni = 0xf0339d82u; /* FNV-1a 32 of "flow.inspection.tls.sni" */
    ASSERT_EQ(nv_runtime_field_catalog_snapshot_any(sni, &snap), 1);
    EXPECT_EQ(snap.found, 1);
    EXPECT_EQ(snap.inspection, 1);
    EXPECT_STREQ(snap.canonical_name, "flow.inspection.tls.sni");
    EXPECT_STREQ(snap.json_key, "tls.sni");

    /* Registering the producer again replaces its catalogue. */
    ASSERT_EQ(register_one("flow.geo.country", 0, "country"), 0);
    EXPECT_EQ(nv_runtime_field_catalog_snapshot_any(sni, &snap), 0);
    EXPECT_EQ(snap.canonical_name[0], '\0');
    EXPECT_EQ(nv_runtime_unregister_field_catalog("test.catalog"), 0);
    EXPECT_EQ(nv_runtime_unregister_field_catalog("test.catalog"), -NV_ENOENT);
}

} /* namespace */
