// Compiled policy files built from C++ models and compared byte for byte with the committed
// goldens in golden/nvpc/ (NRC_UPDATE_GOLDEN=1 rewrites them); the independent python reader
// decodes every golden to its reviewed JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvpc_model_fixture.h"

namespace {

const std::string kGoldenDir = std::string(NRC_TEST_SOURCE_DIR) + "/golden/nvpc/";

// Customer apps, two chains, a relabel with and without a condition, schedules, instants,
// and values of every address, port and text kind.
void household(NvpcModel &m) {
    m.app(4097, "Family Chat", "family-chat", "messaging");
    m.app(4096, "Home NAS", "home.nas", "storage");
    uint32_t kids = m.chain("kids", 20, "match-all");
    uint32_t base = m.chain("baseline", 10);
    nrc_policy_relabel_record &dns = m.relabel("resolver", 5, {"dns", "doh"}, m.num("customer_app_id", 4096));
    dns.replaces_dns = 1;
    dns.has_condition = 1;
    dns.condition_root = m.leaf("flow.dst_port", "eq", {m.num("port", 53), m.num("port", 853)});
    m.relabel("chat", 9, {"web-chat"}, m.txt("app_slug", "family-chat"));
    nrc_policy_rule_record &night = m.rule(
        "no-games-at-night", kids, 2,
        m.all({m.leaf("flow.app_category", "eq", {m.txt("category_slug", "games")}),
               m.leaf("flow.subscriber_id", "eq", {m.txt("mac", "00:1A:2b:3c:4d:5e"), m.txt("mac", "001a.2b3c.4d5f")})}));
    night.has_schedule = 1;
    night.schedule_index = m.schedule(0x3e, 21 * 60, 23 * 60 + 59, -300 / 60 * 60);
    nrc_policy_rule_record &trial = m.rule(
        "trial-block", kids, 1,
        m.any({m.leaf("flow.hostname", "suffix", {m.txt("hostname", "ads.example")}),
               m.leaf("flow.dst_ip", "cidr", {m.txt("ipv4_cidr", "203.0.113.0/24"), m.txt("ipv6_cidr", "2001:db8::/32")}),
               m.all({m.leaf("flow.proto", "eq", {m.num("protocol", 17)}),
                      m.leaf("flow.dst_port", "ge", {m.num("port", 6000)})})}),
        "observe");
    trial.starts_at = 1788458400;
    trial.expires_at = 1789063200;
    trial.has_schedule = 1;
    trial.schedule_index = m.schedule(0x7f, 0, 1439);
    m.rule("nas-only-home", base, 1,
           m.all({m.leaf("flow.app", "eq", {m.num("customer_app_id", 4096)}),
                  m.leaf("flow.src_ip", "ne", {m.txt("ipv4_address", "192.168.1.20"), m.txt("ipv6_address", "fe80::1")})}));
    m.rule("quiet", base, 2, m.leaf("flow.inspection.sni", "domain", {m.txt("text", "tracker.example")})).enabled = 0;
}

// Shapers, classifiers, maps and scores: a version-9 file with all fourteen sections.
void everything(NvpcModel &m) {
    household(m);
    m.shaper("video", 2048, 8192, NVP_SHAPER_PER_SUBSCRIBER | NVP_SHAPER_PER_APP);
    m.shaper("bulk", 0, 512, NVP_SHAPER_PER_FLOW);
    uint32_t shaping = m.chain("shaping", 30);
    nrc_policy_rule_record &slow = m.rule("slow-video", shaping, 1, m.port(8443), "shape");
    slow.has_shaper = 1;
    slow.shaper_index = 0;
    m.classifier("device", "latest",
                 {{"tv", m.leaf("flow.hostname", "suffix", {m.txt("hostname", "tv.example")})},
                  {"console", m.leaf("flow.dst_port", "eq", {m.num("port", 3074)})}});
    m.rule("consoles", shaping, 2, m.leaf("flow.classifier", "eq", {m.cls("device", "console")}));
    m.map("blocklist", "ip", "lists/block.txt", 4096);
    m.map("bad_urls", "url", "lists/urls.txt");
    m.rule("blocked", shaping, 3,
           m.any({m.leaf("flow.dst_ip", "map_has", {m.num("map_ref", 0)}),
                  m.leaf("flow.hostname", "map_has", {m.num("map_ref", 1)})}));
    nrc_policy_term_record peers = m.term("peers", "distinct", m.port(22));
    peers.distinct_field = m.s("flow.dst_ip");
    peers.distinct_limit = 32;
    nrc_policy_term_record bursts = m.term("bursts", "windows", m.leaf("flow.app_vendor", "eq", {m.txt("text", "Acme")}));
    bursts.window_seconds = 300;
    m.score("scan_risk", {peers, bursts});
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NvpcGolden, FilesMatchTheirGoldenBytes) {
    struct Case {
        const char *name;
        void (*make)(NvpcModel &);
        uint16_t version;
    };
    const Case cases[] = {{"household", household, 7}, {"everything", everything, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NvpcModel m;
        c.make(m);
        NvpcBuilt b = nvpc_build(m, nrc_nvpc_default_limits(), 0x5eed00000000c0deull);
        ASSERT_TRUE(b.ok) << b.message;
        EXPECT_EQ(b.version(), c.version);
        const std::string path = kGoldenDir + c.name + ".nvpc";
        if (const char *update = std::getenv("NRC_UPDATE_GOLDEN"); update && *update == '1')
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.bytes.data()),
                                                        static_cast<std::streamsize>(b.bytes.size()));
        EXPECT_EQ(b.bytes, read_file(path)) << path;
    }
}

// Standard output of a shell command, and its exit status.
std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    *status = pclose(p);
    return out;
}

TEST(NvpcGolden, TheIndependentReaderDecodesEachGoldenToItsReviewedJson) {
    for (const char *name : {"household", "everything", "from_source"}) {
        SCOPED_TRACE(name);
        int status;
        std::string out = run("/usr/bin/python3 " + std::string(NRC_TEST_SOURCE_DIR) + "/nvpc/nvpc_read.py " +
                                  kGoldenDir + name + ".nvpc 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << out;
        std::vector<uint8_t> expected = read_file(kGoldenDir + name + ".json");
        EXPECT_EQ(out, std::string(expected.begin(), expected.end()));
    }
}

}  // namespace
