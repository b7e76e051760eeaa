#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "policy/net.h"
#include "verify/abi9_net_literal.h"

namespace {

std::string format(const nvsg_abi9_net_addr &a, const std::string &literal) {
    char buf[64];
    nrc_net_format_ip(&a, buf);
    std::string s = buf;
    if (a.zone_length) s += "%" + literal.substr(a.zone_offset, a.zone_length);
    return s;
}

// What our parsers and nrc_net_error make of a literal, in net/netip's spelling.
std::string render(const std::string &kind, const std::string &literal) {
    nrc_ir arena{};
    nrc_diag diag{};
    nvsg_abi9_net_addr a;
    nvsg_abi9_net_error err;
    std::string out;
    int32_t rc;
    uint8_t bits = 0;
    if (kind == "addr") {
        rc = nvsg_abi9_net_parse_addr(literal.data(), literal.size(), &a, &err);
        if (rc == 1) out = format(a, literal);
    } else {
        rc = nvsg_abi9_net_parse_prefix(literal.data(), literal.size(), &a, &bits, &err);
        if (rc == 1) out = format(a, literal) + "/" + std::to_string(bits);
    }
    if (rc == 0) {
        const char *text = nrc_net_error(&arena, literal.data(), literal.size(), &err, &diag);
        out = text ? text : std::string("<diag> ") + (diag.message ? diag.message : "");
    }
    nrc_ir_clear(&arena);
    nrc_diag_clear(&diag);
    return out;
}

// Go 1.19's net/netip over the same literals (oracle/net_vectors.go). Our grammar is
// stricter where the bundle format needs one spelling per prefix length, and it counts
// a fifth hex digit rather than a group value; those rows carry our own text.
TEST(NetLiteral, MatchesNetipExceptWhereOurGrammarIsStricter) {
    const std::map<std::string, std::string> ours = {
        {"12345::1", "ParseAddr(\"12345::1\"): each group must have 4 or less digits (at \"12345::1\")"},
        {"10.0.0.0/08", "netip.ParsePrefix(\"10.0.0.0/08\"): bad bits after slash: \"08\""},
        {"10.0.0.0/+8", "netip.ParsePrefix(\"10.0.0.0/+8\"): bad bits after slash: \"+8\""},
        {"10.0.0.0/-1", "netip.ParsePrefix(\"10.0.0.0/-1\"): bad bits after slash: \"-1\""},
    };
    std::ifstream in(std::string(NRC_TEST_SOURCE_DIR) + "/oracle/net_vectors.txt");
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        std::string kind = line.substr(0, t1), literal = line.substr(t1 + 1, t2 - t1 - 1);
        auto own = ours.find(literal);
        EXPECT_EQ(render(kind, literal), own != ours.end() ? own->second : line.substr(t2 + 1)) << literal;
        ++rows;
    }
    EXPECT_GE(rows, 60) << "oracle/net_vectors.txt missing or truncated";
}

TEST(NetLiteral, RecordsSpansZoneAndBytes) {
    nvsg_abi9_net_addr a;
    nvsg_abi9_net_error err;
    const std::string zoned = "fe80::1%en0";
    ASSERT_EQ(nvsg_abi9_net_parse_addr(zoned.data(), zoned.size(), &a, &err), 1);
    EXPECT_EQ(a.family, 6);
    EXPECT_EQ(a.zone_offset, 8u);
    EXPECT_EQ(a.zone_length, 3u);
    EXPECT_EQ(err.kind, 0);

    const std::string mapped = "::ffff:1.2.3.4";
    ASSERT_EQ(nvsg_abi9_net_parse_addr(mapped.data(), mapped.size(), &a, nullptr), 1);
    const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(a.address, want, 16), 0);
    EXPECT_EQ(a.family, 6);

    const std::string empty_field = "1..2.3";
    ASSERT_EQ(nvsg_abi9_net_parse_addr(empty_field.data(), empty_field.size(), &a, &err), 0);
    EXPECT_EQ(err.kind, NVSG_NET_ADDR);
    EXPECT_EQ(err.at_offset, 2u);
    EXPECT_EQ(err.at_length, 4u);

    uint8_t bits = 99;
    const std::string bad_bits = "10.0.0.0/08";
    ASSERT_EQ(nvsg_abi9_net_parse_prefix(bad_bits.data(), bad_bits.size(), &a, &bits, &err), 0);
    EXPECT_EQ(err.kind, NVSG_NET_PREFIX_BITS);
    EXPECT_EQ(err.bits_offset, 9u);
    EXPECT_EQ(err.bits_length, 2u);
    EXPECT_EQ(bits, 99);

    const std::string zone_prefix = "fe80::%en0/64";
    EXPECT_EQ(nvsg_abi9_net_parse_prefix(zone_prefix.data(), zone_prefix.size(), &a, &bits, &err), 0);
    EXPECT_EQ(err.kind, NVSG_NET_PREFIX_ZONE);
    const std::string inner = "1.2.3/8";
    EXPECT_EQ(nvsg_abi9_net_parse_prefix(inner.data(), inner.size(), &a, &bits, &err), 0);
    EXPECT_EQ(err.kind, NVSG_NET_PREFIX_ADDR);
    EXPECT_EQ(err.input_length, 5u);
    // The largest length text that fits signed 64 bits is a range error, one more is a text error.
    const std::string huge = "::/9223372036854775807", huger = "::/9223372036854775808";
    EXPECT_EQ(nvsg_abi9_net_parse_prefix(huge.data(), huge.size(), &a, &bits, &err), 0);
    EXPECT_EQ(err.kind, NVSG_NET_PREFIX_RANGE);
    EXPECT_EQ(nvsg_abi9_net_parse_prefix(huger.data(), huger.size(), &a, &bits, &err), 0);
    EXPECT_EQ(err.kind, NVSG_NET_PREFIX_BITS);
}

TEST(NetLiteral, InvalidArgumentsOnlyClearTheErrorRecord) {
    nvsg_abi9_net_addr a;
    nvsg_abi9_net_error err;
    err.kind = 7;
    uint8_t bits;
    EXPECT_EQ(nvsg_abi9_net_parse_addr(nullptr, 3, &a, &err), -1);
    EXPECT_EQ(err.kind, 0);
    EXPECT_EQ(nvsg_abi9_net_parse_addr("1.2.3.4", 7, nullptr, &err), -1);
    EXPECT_EQ(nvsg_abi9_net_parse_prefix("::/1", 4, &a, nullptr, &err), -1);
    EXPECT_EQ(nvsg_abi9_net_parse_addr(nullptr, 0, &a, &err), 0);  // the empty text
    EXPECT_EQ(nvsg_abi9_net_parse_prefix("::/1", 4, &a, &bits, nullptr), 1);
}

TEST(NetLiteral, ErrorTextRefusesBrokenFaultsAsInternal) {
    struct Case {
        nvsg_abi9_net_error fault;
        const char *message;
    };
    const Case cases[] = {
        {{0, nullptr, 0, 0, 0, 0, 0}, "invalid network error kind"},
        {{7, nullptr, 0, 0, 0, 0, 0}, "invalid network error kind"},
        {{1, nullptr, 3, 0, 0, 0, 0}, "invalid network address error spans"},
        {{1, "m", 9, 0, 0, 0, 0}, "invalid network address error spans"},
        {{3, "m", 3, 2, 2, 0, 0}, "invalid network address error spans"},
        {{5, nullptr, 0, 0, 0, 2, 5}, "invalid network prefix error span"},
    };
    for (const Case &c : cases) {
        nrc_ir arena{};
        nrc_diag diag{};
        EXPECT_EQ(nrc_net_error(&arena, "a/b", 3, &c.fault, &diag), nullptr);
        ASSERT_NE(diag.message, nullptr);
        EXPECT_STREQ(diag.message, c.message);
        EXPECT_STREQ(diag.code, "E_INTERNAL");
        // A held diagnostic is never overwritten.
        nvsg_abi9_net_error kind9{9, nullptr, 0, 0, 0, 0, 0};
        EXPECT_EQ(nrc_net_error(&arena, "a/b", 3, &kind9, &diag), nullptr);
        EXPECT_STREQ(diag.message, c.message);
        nrc_ir_clear(&arena);
        nrc_diag_clear(&diag);
    }
    nrc_diag diag{};
    nvsg_abi9_net_error two{2, nullptr, 0, 0, 0, 0, 0};
    EXPECT_EQ(nrc_net_error(nullptr, "x", 1, &two, &diag), nullptr);
    EXPECT_STREQ(diag.message, "invalid network error arguments");
    nrc_diag_clear(&diag);
}

// glibc's inet_pton decides acceptance where the grammars agree (no zone, no slash), and
// inet_ntop the canonical text except for its ::a.b.c.d spellings.
TEST(NetLiteral, AgreesWithInetPtonOnRandomTexts) {
    std::mt19937 rng(20261217);
    const char alphabet[] = "0123456789abcdefABx:.";
    const char *shapes[] = {"1.2.3.4", "::1", "fe80::1:2", "1:2:3:4:5:6:7:8", "::ffff:1.2.3.4", "255.0.0.1"};
    for (int n = 0; n < 200000; ++n) {
        std::string s = shapes[rng() % 6];
        for (int edits = 1 + rng() % 3; edits-- > 0;) {
            size_t at = rng() % (s.size() + 1);
            unsigned op = rng() % 3;
            if (op == 0) {
                s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
            } else if (at < s.size()) {
                if (op == 1) {
                    s.erase(at, 1);
                } else {
                    s[at] = alphabet[rng() % (sizeof alphabet - 1)];
                }
            }
        }
        nvsg_abi9_net_addr a;
        bool ours = nvsg_abi9_net_parse_addr(s.data(), s.size(), &a, nullptr) == 1;
        unsigned char buf[16];
        bool v4 = inet_pton(AF_INET, s.c_str(), buf) == 1;
        bool v6 = !v4 && inet_pton(AF_INET6, s.c_str(), buf) == 1;
        ASSERT_EQ(ours, v4 || v6) << s;
        if (v6) {
            char text[64];
            ASSERT_NE(inet_ntop(AF_INET6, buf, text, sizeof text), nullptr);
            ASSERT_EQ(std::memcmp(a.address, buf, 16), 0) << s;
            if (!std::strchr(text, '.')) {
                EXPECT_EQ(format(a, s), text) << s;
            }
        }
    }
}

}  // namespace
