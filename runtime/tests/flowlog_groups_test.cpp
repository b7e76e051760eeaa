#include <gtest/gtest.h>

#include <cJSON.h>

#include <atomic>
#include <functional>
#include <string>

#include "flowlog/render_context.h"
#include "flowlog_render_support.h"
#include "nv/nv_flowlog_json.h"

namespace {

using nv_test::RecordBuilder;
using nv_test::TestCatalogue;

std::string group(const nv_flowlog_record &r, int index, size_t size = NV_FLOWLOG_GROUP_BYTES) {
    std::string out(size, 'X');
    const int n = nv_flowlog_record_group_json(&r, index, out.data(), out.size());
    if (n < 0) return "<fail>";
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(out.c_str()));
    return out.c_str();
}

std::string fields_list(const nv_flowlog_record &r, size_t size = 8192) {
    std::string out(size, 'X');
    const int n = nv_flowlog_record_named_fields_json(&r, out.data(), out.size());
    if (n < 0) {
        EXPECT_EQ(out[0], '\0');
        return "<fail>";
    }
    return out.c_str();
}

class FlowlogGroups : public ::testing::Test {
protected:
    TestCatalogue catalogue{{
        {"flow.inspection.tls.sni", NV_FLOWLOG_FIELD_STRING, "tls.sni"},
        {"flow.inspection.tls.version", NV_FLOWLOG_FIELD_U16, "tls__version"},
        {"flow.inspection.tls.state", NV_FLOWLOG_FIELD_U8, "tls_state"},
        {"flow.inspection.alpn", NV_FLOWLOG_FIELD_STRING, "alpn|when_u8:flow.inspection.tls.state=1,3"},
        {"flow.inspection.cipher", NV_FLOWLOG_FIELD_U32, "cipher|hex32"},
        {"flow.inspection.ratio", NV_FLOWLOG_FIELD_FLOAT, "ratio"},
        {"flow.inspection.peer", NV_FLOWLOG_FIELD_ADDRESS, "peer"},
        {"flow.inspection.broken", NV_FLOWLOG_FIELD_U8, "a__b__c"},
        {"flow.inspection.unkeyed", NV_FLOWLOG_FIELD_U8, ""},
        {"flow.behavior.beacon", NV_FLOWLOG_FIELD_BOOL, "beacon"},
        {"flow.behavior.quiet", NV_FLOWLOG_FIELD_BOOL, "quiet"},
        {"flow.behavior.level", NV_FLOWLOG_FIELD_U8, "level"},
        {"flow.heuristics.retries", NV_FLOWLOG_FIELD_U16, "retries"},
        {"flow.geo.country", NV_FLOWLOG_FIELD_STRING, "country"},
        {"flow.process.name", NV_FLOWLOG_FIELD_STRING, "proc__name"},
        {"flow.other.x", NV_FLOWLOG_FIELD_U8, "x"},
    }};
};

TEST_F(FlowlogGroups, RecordWithoutFieldsRendersEmptyGroupsAndList) {
    RecordBuilder b;
    for (int g = 1; g <= 6; ++g) EXPECT_EQ(group(b.r, g), "{}");
    EXPECT_EQ(fields_list(b.r), "[]");
}

TEST_F(FlowlogGroups, KeysSubObjectsAndGroupMembership) {
    RecordBuilder b;
    b.u16("flow.inspection.tls.version", 771)
        .text("flow.inspection.tls.sni", "example.org")
        .u32("flow.inspection.cipher", 255)
        .real("flow.inspection.ratio", 1.0f / 3.0f)
        .ipv4("flow.inspection.peer", "192.0.2.7")
        .u8("flow.inspection.broken", 1)
        .u8("flow.inspection.unkeyed", 1)
        .u8("flow.inspection.never.registered", 1)
        .flag("flow.behavior.beacon", true)
        .flag("flow.behavior.quiet", false)
        .u8("flow.behavior.level", 4)
        .u16("flow.heuristics.retries", 2)
        .text("flow.geo.country", "DE")
        .text("flow.process.name", "curl")
        .u8("flow.other.x", 9);

    /* Plain members first in field order, then the tls sub-object (both key forms). */
    EXPECT_EQ(
        group(b.r, 1),
        R"({"cipher":"0x000000ff","ratio":0.333333,"peer":"192.0.2.7","tls":{"version":771,"sni":"example.org"}})");
    /* True-only: the false flag and the uint8 are left out. */
    EXPECT_EQ(group(b.r, 2), R"({"beacon":true})");
    EXPECT_EQ(group(b.r, 3), "{}");
    EXPECT_EQ(group(b.r, 4), R"({"retries":2})");
    EXPECT_EQ(group(b.r, 5), R"({"country":"DE"})");
    EXPECT_EQ(group(b.r, 6), R"({"proc":{"name":"curl"}})");

    /* The shorthands and the all-in-one call give the same texts. */
    char one[NV_FLOWLOG_GROUP_BYTES];
    ASSERT_GT(nv_flowlog_record_behavior_json(&b.r, one, sizeof one), 0);
    EXPECT_STREQ(one, R"({"beacon":true})");
    std::string all(6 * NV_FLOWLOG_GROUP_BYTES, '\0');
    int lengths[6];
    ASSERT_EQ(nv_flowlog_record_groups_json(&b.r, all.data(), lengths), 0);
    for (int g = 1; g <= 6; ++g) {
        const char *text = all.data() + (g - 1) * NV_FLOWLOG_GROUP_BYTES;
        EXPECT_EQ(text, group(b.r, g));
        EXPECT_EQ(lengths[g - 1], static_cast<int>(std::strlen(text)));
    }
}

TEST_F(FlowlogGroups, WhenConditionShowsValueOnlyForListedState) {
    struct Case {
        int state; /* -1: no state field; 256: published with another type */
        const char *alpn;
    } cases[] = {{3, "\"h2\""}, {1, "\"h2\""}, {2, "null"}, {-1, "null"}, {256, "null"}};
    for (const Case &c : cases) {
        RecordBuilder b;
        if (c.state == 256)
            b.u16("flow.inspection.tls.state", 3);
        else if (c.state >= 0)
            b.u8("flow.inspection.tls.state", static_cast<uint8_t>(c.state));
        b.text("flow.inspection.alpn", "h2");
        const std::string text = group(b.r, 1);
        EXPECT_NE(text.find(std::string("\"alpn\":") + c.alpn), std::string::npos) << c.state << " " << text;
    }
}

TEST_F(FlowlogGroups, FieldListCarriesCatalogueNamesAndExactValues) {
    RecordBuilder b;
    b.u32("flow.inspection.cipher", 255)
        .real("flow.inspection.ratio", 1.0f / 3.0f)
        .ipv4("flow.inspection.peer", "192.0.2.7")
        .text("flow.geo.country", "D\"E")
        .u8("flow.inspection.never.registered", 5);
    EXPECT_EQ(
        fields_list(b.r),
        "[" + std::string(R"({"field_id":)") + std::to_string(nv_test::field_id("flow.inspection.cipher")) +
            R"(,"canonical_name":"flow.inspection.cipher","json_key":"cipher|hex32","type":5,"flags":0,"aux":0,"length":0,"unsigned_value":255},)"
            R"({"field_id":)" +
            std::to_string(nv_test::field_id("flow.inspection.ratio")) +
            R"(,"canonical_name":"flow.inspection.ratio","json_key":"ratio","type":9,"flags":0,"aux":0,"length":0,"float_value":0.333333343},)"
            R"({"field_id":)" +
            std::to_string(nv_test::field_id("flow.inspection.peer")) +
            R"(,"canonical_name":"flow.inspection.peer","json_key":"peer","type":10,"flags":0,"aux":4,"length":0,"ip_address":"c0000207"},)"
            R"({"field_id":)" +
            std::to_string(nv_test::field_id("flow.geo.country")) +
            R"(,"canonical_name":"flow.geo.country","json_key":"country","type":1,"flags":0,"aux":0,"length":3,"string_value":"D\"E"},)"
            R"({"field_id":)" +
            std::to_string(nv_test::field_id("flow.inspection.never.registered")) +
            R"(,"canonical_name":"","json_key":"","type":3,"flags":0,"aux":0,"length":0,"unsigned_value":5}])");
}

TEST_F(FlowlogGroups, FieldListFailsWholeOnBadEntriesWhileGroupsStillRender) {
    /* Catalogue says uint16, the record carries uint8: the list fails, the group shows it. */
    RecordBuilder mismatch;
    mismatch.u8("flow.heuristics.retries", 7);
    EXPECT_EQ(fields_list(mismatch.r), "<fail>");
    EXPECT_EQ(group(mismatch.r, 4), R"({"retries":7})");

    RecordBuilder bad_utf8;
    bad_utf8.text("flow.geo.country", "D\xFF");
    EXPECT_EQ(fields_list(bad_utf8.r), "<fail>");
    EXPECT_EQ(group(bad_utf8.r, 5), "{\"country\":\"D\xEF\xBF\xBD\"}"); /* repaired, still valid */

    RecordBuilder out_of_range;
    out_of_range.text("flow.geo.country", "DE");
    out_of_range.r.fields[0].length = 40; /* runs past the used value bytes */
    EXPECT_EQ(fields_list(out_of_range.r), "<fail>");
    EXPECT_EQ(group(out_of_range.r, 5), R"({"country":null})");

    RecordBuilder address;
    address.ipv4("flow.inspection.peer", "192.0.2.7");
    address.r.fields[0].aux = 5;
    EXPECT_EQ(fields_list(address.r), "<fail>");
    EXPECT_EQ(group(address.r, 1), R"({"peer":null})");

    RecordBuilder fine;
    fine.text("flow.geo.country", "DE");
    EXPECT_EQ(fields_list(fine.r, 20), "<fail>"); /* too small */
    fine.r.field_count = 65;
    EXPECT_EQ(fields_list(fine.r), "<fail>");
}

TEST_F(FlowlogGroups, BadArgumentsFailWithEmptyOutput) {
    RecordBuilder b;
    char out[8] = "junk";
    EXPECT_EQ(nv_flowlog_record_group_json(&b.r, 0, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(nv_flowlog_record_group_json(&b.r, 7, out, sizeof out), -1);
    EXPECT_EQ(nv_flowlog_record_group_json(&b.r, 1, out, 2), -1);
    EXPECT_EQ(nv_flowlog_record_group_json(&b.r, 1, nullptr, 8), -1);
    EXPECT_EQ(nv_flowlog_record_group_json(nullptr, 1, out, sizeof out), -1);
    EXPECT_EQ(nv_flowlog_record_group_json(&b.r, 1, out, 3), 2);
    EXPECT_STREQ(out, "{}");
}

/* Sixty-four 255-byte strings sharing one value area need far more than a group buffer. */
class FlowlogGroupOverflow : public ::testing::Test {
protected:
    static std::vector<TestCatalogue::Field> fields() {
        std::vector<TestCatalogue::Field> out;
        for (int i = 0; i < 32; ++i) {
            out.push_back({"flow.geo.f" + std::to_string(i), NV_FLOWLOG_FIELD_STRING, "f" + std::to_string(i)});
            out.push_back({"flow.process.s" + std::to_string(i), NV_FLOWLOG_FIELD_STRING,
                           "s" + std::to_string(i % 2) + ".m" + std::to_string(i)});
        }
        return out;
    }
    TestCatalogue catalogue{fields(), "test.overflow"};

    static void expect_whole_members(const std::string &text, const char *prefix, int expected_value_len) {
        cJSON *doc = cJSON_Parse(text.c_str());
        ASSERT_NE(doc, nullptr) << text;
        int members = 0;
        std::function<void(const cJSON *)> walk = [&](const cJSON *node) {
            for (const cJSON *c = node->child; c != nullptr; c = c->next) {
                if (cJSON_IsObject(c)) {
                    EXPECT_NE(c->child, nullptr) << "empty sub-object " << c->string;
                    walk(c);
                    continue;
                }
                ASSERT_TRUE(cJSON_IsString(c));
                EXPECT_EQ(std::strlen(c->valuestring), static_cast<size_t>(expected_value_len)) << c->string;
                ++members;
            }
        };
        walk(doc);
        EXPECT_GT(members, 0) << prefix;
        cJSON_Delete(doc);
    }
};

TEST_F(FlowlogGroupOverflow, KeepsWholeMembersClosesBracesAndCountsOnLoggerThread) {
    RecordBuilder b;
    const std::string long_text(255, 'v');
    b.text("flow.geo.f0", long_text);
    for (int i = 1; i < 32; ++i) b.text("flow.geo.f" + std::to_string(i), long_text, 0);
    for (int i = 0; i < 32; ++i) b.text("flow.process.s" + std::to_string(i), long_text, 0);

    std::atomic<uint64_t> truncations{0};
    flowlog_set_group_truncation_counter(&truncations);
    for (int g : {5, 6}) {
        const std::string text = group(b.r, g);
        EXPECT_LT(text.size(), static_cast<size_t>(NV_FLOWLOG_GROUP_BYTES));
        EXPECT_GT(text.size(), static_cast<size_t>(NV_FLOWLOG_GROUP_BYTES) - 300);
        expect_whole_members(text, g == 5 ? "geo" : "process", 255);
    }
    EXPECT_EQ(truncations.load(), 2u);

    /* Small buffers: the sub-object header alone does not fit, nothing half-written stays. */
    for (size_t size : {3u, 8u, 20u, 270u}) EXPECT_EQ(group(b.r, 6, size), "{}") << size;
    EXPECT_EQ(truncations.load(), 6u);
    flowlog_set_group_truncation_counter(nullptr);

    /* Off the logger thread nothing is counted. */
    group(b.r, 5);
    EXPECT_EQ(truncations.load(), 6u);
}

} /* namespace */
