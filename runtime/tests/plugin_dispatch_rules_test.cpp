/*
 * How classification settles over a replayed capture: the built-in L4 fallback's packet
 * limits, a claiming classifier's partial limit, an owner switched off mid-flow; and what
 * packet plug-ins see: a drop stops the later ones, verdicts reach listeners once and end
 * with the flow. Dependencies order plug-ins ahead of what they enable.
 */
#include <map>

#include "nv/nv_flow.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_running_config.h"
#include "plugin/dependency_graph.h"
#include "plugin_host_support.h"

using namespace nv_test;
using testing::ElementsAre;

namespace {

class DispatchRules : public host_test::PluginHost {
protected:
    /* Lines of path per flow id (the second word), flows in order of first appearance. */
    static std::vector<std::pair<std::string, size_t>> per_flow(const std::string &all_packets,
                                                                const std::string &some_packets) {
        std::vector<std::pair<std::string, size_t>> flows;
        std::map<std::string, size_t> counts;
        for (const auto &line : lines_with(some_packets, "packet ")) counts[word(line, 1)]++;
        for (const auto &line : lines_with(all_packets, "packet ")) {
            const std::string flow = word(line, 1);
            if (flows.empty() || std::none_of(flows.begin(), flows.end(), [&](auto &f) { return f.first == flow; }))
                flows.emplace_back(flow, counts[flow]);
        }
        return flows;
    }
    static std::string word(const std::string &line, size_t n) {
        std::istringstream in(line);
        std::string w;
        for (size_t i = 0; i <= n; i++) in >> w;
        return w;
    }
    std::string replay(const std::string &name, const std::vector<bytes> &frames) {
        const std::string file = text2pcap(tree, name, 1, frames);
        EXPECT_EQ(nv_pcap_process_file(file.c_str()), static_cast<int64_t>(frames.size()));
        return file;
    }
    const uint32_t x = v4(10, 0, 0, 9), y = v4(192, 0, 2, 1);
};

std::vector<bytes> repeat(size_t n, const bytes &frame) { return std::vector<bytes>(n, frame); }

TEST_F(DispatchRules, TheL4FallbackClosesFlowsAtItsPacketLimits) {
    struct l4_case {
        const char *name;
        std::vector<bytes> frames;
        size_t settled; /* packets seen once the flow was classified */
    };
    const uint8_t data = 0x18, fin = 0x11, ack = 0x10;
    std::vector<bytes> four_then_fin = repeat(4, tcp4(x, y, 2003, 80, data, 10));
    four_then_fin.push_back(tcp4(x, y, 2003, 80, fin, 0));
    four_then_fin.push_back(tcp4(x, y, 2003, 80, ack, 0));
    std::vector<bytes> three_then_fin = repeat(3, tcp4(x, y, 2004, 80, data, 10));
    three_then_fin.push_back(tcp4(x, y, 2004, 80, fin, 0));
    three_then_fin.push_back(tcp4(x, y, 2004, 80, ack, 0));
    const std::vector<l4_case> cases = {
        {"UDP with payload: the 16th packet", repeat(20, udp4(x, y, 2001, 53, 10)), 5},
        {"TCP with payload: the 16th packet", repeat(20, tcp4(x, y, 2002, 80, data, 10)), 5},
        {"FIN after 4 packets", four_then_fin, 2},
        {"FIN after 3 packets", three_then_fin, 0},
        {"UDP without payload", repeat(20, udp4(x, y, 2005, 53, 0)), 0},
        {"ICMP: the first packet", repeat(2, ethernet(ipv4(x, y, 1, icmp_echo(8)), 0x0800)), 2},
    };
    const std::string all = bundle("recorder", NV_DISPATCH_RECORDER);
    const std::string settled = bundle("settled", NV_DISPATCH_SETTLED);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    std::vector<bytes> frames;
    for (const auto &c : cases) frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    replay("l4.pcap", frames);
    stop();
    const auto flows = per_flow(all, settled);
    ASSERT_EQ(flows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(flows[i].second, cases[i].settled) << cases[i].name;
}

TEST_F(DispatchRules, AClaimWithAnApplicationEndsAtThePartialLimit) {
    const std::string high = bundle("high", NV_DISPATCH_HIGH, ", \"classify\": \"claim\"");
    const std::string low = bundle("low", NV_DISPATCH_LOW);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    replay("partial.pcap", repeat(70, udp4(x, y, 3000, 4000, 10)));
    stop();
    /* Asked on packets 1 to 65: the 65th finds 64 counted and closes the flow. */
    EXPECT_EQ(lines_with(high, "classify ").size(), 65u);
    EXPECT_TRUE(lines_with(low, "classify ").empty());
}

TEST_F(DispatchRules, AnOwnerSwitchedOffHandsTheFlowToTheOthers) {
    const std::string high = bundle("high", NV_DISPATCH_HIGH, ", \"classify\": \"claim\"");
    const std::string low = bundle("low", NV_DISPATCH_LOW, ", \"classify\": \"match\"");
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    replay("owned.pcap", repeat(3, udp4(x, y, 3000, 4000, 10)));
    EXPECT_EQ(lines_with(high, "classify ").size(), 3u);
    EXPECT_TRUE(lines_with(low, "classify ").empty());
    char error[128] = "";
    int kind = -1;
    ASSERT_EQ(nv_plugin_runtime_set_enabled("high", 0, nullptr, &kind, error, sizeof error), 0) << error;
    replay("orphaned.pcap", repeat(2, udp4(x, y, 3000, 4000, 10)));
    stop();
    EXPECT_EQ(lines_with(high, "classify ").size(), 3u);
    EXPECT_EQ(lines_with(low, "classify ").size(), 1u) << "the next packet is matched, the flow closes";
}

TEST_F(DispatchRules, ADropStopsEveryLaterPacketPlugin) {
    /* Both at order 0: the lower registry slot (id order) goes first. */
    const std::string first = bundle("recorder", NV_DISPATCH_RECORDER, ", \"drop\": true");
    const std::string second = bundle("updater", NV_DISPATCH_UPDATER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    replay("drop.pcap", {udp4(x, y, 1, 2, 4), udp4(y, x, 2, 1, 4)});
    stop();
    EXPECT_EQ(lines_with(first, "packet ").size(), 2u);
    EXPECT_TRUE(lines_with(second, "packet ").empty());
}

TEST_F(DispatchRules, AVerdictIsPublishedOnceAndClearedWhenTheFlowEnds) {
    bundle("recorder", NV_DISPATCH_RECORDER, ", \"verdict\": \"shape\"");
    const std::string listener = bundle("listener", NV_DISPATCH_LISTENER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    replay("verdict.pcap", repeat(3, udp4(x, y, 5000, 6000, 4)));
    stop();
    const auto verdicts = lines_with(listener, "event 12 ");
    ASSERT_EQ(verdicts.size(), 2u);
    const std::string flow = word(verdicts[0], 2);
    EXPECT_EQ(verdicts[0], "event 12 " + flow + " 2");
    EXPECT_EQ(verdicts[1], "event 12 " + flow + " 0");
    std::vector<std::string> ending;
    for (const auto &line : lines(listener))
        if (line.rfind("event 2 ", 0) == 0 || line.rfind("flow_end ", 0) == 0 || line.rfind("event 12 ", 0) == 0)
            ending.push_back(line);
    EXPECT_THAT(ending, ElementsAre(verdicts[0], "event 2 " + flow, "flow_end " + flow, verdicts[1]));
}

TEST_F(DispatchRules, DependenciesArePlannedBeforeTheirDependants) {
    /* "dependent" sorts first by id, but requires "recorder". */
    bundle("dependent", NV_DISPATCH_DEPENDENT);
    bundle("recorder", NV_DISPATCH_RECORDER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    static graph_nodes nodes;
    graph_plan plan{};
    char error[128] = "";
    ASSERT_EQ(graph_build_config_plan(&g_running_config, &nodes, &plan, error, sizeof error), 0) << error;
    std::vector<std::string> order;
    for (uint32_t i = 0; i < plan.count; i++) order.push_back(nodes.nodes[plan.nodes[i]].id);
    EXPECT_THAT(order, ElementsAre("recorder", "dependent"));
}

} /* namespace */
