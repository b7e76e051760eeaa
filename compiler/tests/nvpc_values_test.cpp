// Values and strings as the encoder writes them: payloads by kind, the refusals of values
// the file cannot represent, and the string pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvpc_model_fixture.h"

namespace {

// One rule whose single leaf holds the value.
NvpcBuilt one_value(const char *field, const char *op, nrc_policy_value (*make)(NvpcModel &)) {
    NvpcModel m;
    uint32_t c = m.chain("main", 1);
    m.rule("r", c, 1, m.leaf(field, op, {make(m)}));
    return nvpc_build(m);
}

std::vector<uint8_t> payload(const NvpcBuilt &b, uint32_t index = 0) {
    const uint8_t *r = b.record(NVP_SEC_VALUES, index);
    return std::vector<uint8_t>(r, r + NVP_VALUES_BYTES);
}

TEST(NvpcValues, PayloadsFollowTheirKind) {
    struct Case {
        const char *name;
        const char *field;
        const char *op;
        nrc_policy_value (*make)(NvpcModel &);
        std::vector<uint8_t> record;
    };
    const std::vector<Case> cases = {
        {"port", "flow.dst_port", "eq", [](NvpcModel &m) { return m.num("port", 65535); },
         {7, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"protocol under its second name", "flow.protocol", "eq", [](NvpcModel &m) { return m.num("protocol", 17); },
         {8, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ipv4 prefix", "flow.dst_ip", "cidr", [](NvpcModel &m) { return m.txt("ipv4_cidr", "10.1.0.0/16"); },
         {5, 0, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0}},
        {"ipv6 address", "flow.src_ip", "eq", [](NvpcModel &m) { return m.txt("ipv6_address", "2001:db8::1"); },
         {4, 0, 0, 0, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"mac with dashes", "flow.subscriber_id", "eq", [](NvpcModel &m) { return m.txt("mac", "00-1A-2b-3c-4d-5e"); },
         {10, 0, 0, 0, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mac in dotted groups", "flow.subscriber_id", "eq", [](NvpcModel &m) { return m.txt("mac", "001a.2b3c.4d5e"); },
         {10, 0, 0, 0, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"as number", "flow.geo.as_number", "ge", [](NvpcModel &m) { return m.num("u32", 4200000000u); },
         {12, 0, 0, 0, 0x00, 0xea, 0x56, 0xfa, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NvpcBuilt b = one_value(c.field, c.op, c.make);
        ASSERT_TRUE(b.ok) << b.message;
        EXPECT_EQ(payload(b), c.record);
    }
}

TEST(NvpcValues, RefusesValuesTheFileCannotRepresent) {
    struct Case {
        const char *field;
        const char *op;
        nrc_policy_value (*make)(NvpcModel &);
        const char *message;
    };
    const std::vector<Case> cases = {
        {"flow.dst_port", "eq", [](NvpcModel &m) { return m.num("port", 65536); },
         "nvpolicy: port value has invalid representation"},
        {"flow.dst_port", "eq", [](NvpcModel &m) { return m.txt("port", "80"); },
         "nvpolicy: port value has invalid representation"},
        {"flow.geo.as_number", "eq", [](NvpcModel &m) { return m.txt("u32", "7"); },
         "nvpolicy: u32 value has invalid representation"},
        {"flow.subscriber_id", "eq", [](NvpcModel &m) { return m.txt("mac", "00:1a-2b:3c:4d:5e"); },
         "nvpolicy: invalid MAC \"00:1a-2b:3c:4d:5e\""},
        {"flow.subscriber_id", "eq", [](NvpcModel &m) { return m.txt("mac", "00:1a:2b:3c:4d:5g"); },
         "nvpolicy: invalid MAC \"00:1a:2b:3c:4d:5g\""},
        {"flow.subscriber_id", "eq", [](NvpcModel &m) { return m.num("mac", 1); },
         "nvpolicy: MAC value has invalid representation"},
        {"flow.dst_ip", "cidr", [](NvpcModel &m) { return m.txt("ipv6_cidr", "10.0.0.0/8"); },
         "nvpolicy: CIDR kind ipv6_cidr does not match \"10.0.0.0/8\""},
        {"flow.dst_ip", "eq", [](NvpcModel &m) { return m.txt("ipv4_address", "::1"); },
         "nvpolicy: address kind ipv4_address does not match \"::1\""},
        {"flow.dst_ip", "cidr", [](NvpcModel &m) { return m.txt("ipv4_cidr", "10.0.0.1/8"); },
         "nvpolicy: CIDR \"10.0.0.1/8\" has host bits set"},
        {"flow.dst_ip", "eq", [](NvpcModel &m) { return m.txt("ipv6_address", "fe80::1%eth0"); },
         "nvpolicy: fe80::1%eth0 address \"fe80::1%eth0\" carries an unrepresentable zone"},
        {"flow.dst_ip", "eq", [](NvpcModel &m) { return m.txt("ipv4_address", "10.0.0.256"); },
         "nvpolicy: 10.0.0.256: ParseAddr(\"10.0.0.256\"): IPv4 field has value >255"},
        {"flow.dst_ip", "eq", [](NvpcModel &m) { return m.txt("ipv4", "10.0.0.1"); },
         "nvpolicy: unknown value kind \"ipv4\""},
        {"flow.hostname", "eq", [](NvpcModel &m) { return m.num("hostname", 3); },
         "nvpolicy: hostname value has no text"},
        {"flow.hostname", "eq", [](NvpcModel &m) { return m.txt("hostname", "bad\xff"); },
         "nvpolicy: string pool value is not valid UTF-8"},
        {"flow.hostname", "eq", [](NvpcModel &m) { return m.txt("hostname", std::string("a\0b", 3)); },
         "nvpolicy: string pool value contains U+0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        NvpcBuilt b = one_value(c.field, c.op, c.make);
        EXPECT_FALSE(b.ok);
        EXPECT_EQ(b.message, c.message);
    }
    NvpcModel m;
    nvpc_minimal(m);
    m.app(70000, "Big", "big");
    EXPECT_EQ(nvpc_build(m).message, "nvpolicy: app ID 70000 cannot be represented");
}

TEST(NvpcValues, StringsArePooledOnceInByteOrder) {
    NvpcModel m;
    uint32_t c = m.chain("shared", 1);
    // The app's category and the rule's name are one string; so are both hostnames.
    m.app(4096, "Tool", "tool", "shared");
    m.rule("shared", c, 1,
           m.any({m.leaf("flow.hostname", "eq", {m.txt("hostname", "")}),
                  m.leaf("flow.hostname", "suffix", {m.txt("hostname", "ab")}),
                  m.leaf("flow.inspection.sni", "eq", {m.txt("text", "ab")})}));
    NvpcBuilt b = nvpc_build(m);
    ASSERT_TRUE(b.ok) << b.message;
    const uint8_t *pool = b.section(NVP_SEC_STRING_POOL);
    const uint32_t n = nrc_le_get_u32(pool + NVP_P_STRING_COUNT);
    std::vector<std::string> strings;
    for (uint32_t id = 1; id <= n; ++id) strings.push_back(b.string(id));
    EXPECT_EQ(strings, (std::vector<std::string>{"", "Tool", "ab", "shared", "tool"}));
    EXPECT_EQ(nrc_le_get_u32(pool + NVP_P_DATA_BYTES), 0 + 1 + 5 + 3 + 7 + 5u);
    EXPECT_EQ(b.u32(NVP_SEC_APPS, 0, NVP_APP_CATEGORY_STR_ID), b.u32(NVP_SEC_RULES, 0, NVP_RULE_NAME_STR_ID));
    EXPECT_EQ(b.u32(NVP_SEC_VALUES, 0, NVP_VALUE_PAYLOAD), 1u);  // the empty hostname
    EXPECT_EQ(b.u32(NVP_SEC_VALUES, 1, NVP_VALUE_PAYLOAD), b.u32(NVP_SEC_VALUES, 2, NVP_VALUE_PAYLOAD));
}

}  // namespace
