/*
 * Explicit-atomic flow state: the scope rules of flow-state references, and a plug-in that
 * keeps its per-flow state through them over a replayed capture, or breaks them and ends the
 * process.
 */
#include <thread>

#include "nv/nv_flow_state_ref.h"
#include "plugin_host_support.h"

using namespace nv_test;
using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

namespace {

TEST(FlowStateRefs, OneScopePerThreadForValidKindsAndWorkers) {
    void *slot = nullptr;
    nv_flow_state_ref ref{};
    struct refused {
        const char *name;
        void **slot;
        uint32_t index;
        uint16_t kind, worker;
    };
    const refused cases[] = {
        {"no index", &slot, UINT32_MAX, NV_FLOW_STATE_REF_PACKET, 0},
        {"no slot", nullptr, 1, NV_FLOW_STATE_REF_PACKET, 0},
        {"packet without worker", &slot, 1, NV_FLOW_STATE_REF_PACKET, NV_FLOW_STATE_REF_NO_WORKER},
        {"packet on worker 16", &slot, 1, NV_FLOW_STATE_REF_PACKET, 16},
        {"flow free on a worker", &slot, 1, NV_FLOW_STATE_REF_FLOW_FREE, 0},
        {"kind 4", &slot, 1, 4, 0},
    };
    for (const refused &c : cases) EXPECT_EQ(nv_runtime_flow_state_ref_begin(c.slot, c.index, c.kind, c.worker, &ref), 0) << c.name;

    ASSERT_EQ(nv_runtime_flow_state_ref_begin(&slot, 7, NV_FLOW_STATE_REF_FLOW_END, NV_FLOW_STATE_REF_NO_WORKER, &ref), 1);
    EXPECT_EQ(ref.token, 8u);
    nv_flow_state_ref second{};
    EXPECT_EQ(nv_runtime_flow_state_ref_begin(&slot, 7, NV_FLOW_STATE_REF_PACKET, 0, &second), 0);
    std::thread([&] {
        void *other = nullptr;
        nv_flow_state_ref mine{};
        EXPECT_EQ(nv_runtime_flow_state_ref_begin(&other, 1, NV_FLOW_STATE_REF_PACKET, 1, &mine), 1);
        EXPECT_EQ(nv_runtime_flow_state_ref_end(&mine), 1);
    }).join();
    EXPECT_EQ(nv_runtime_flow_state_ref_end(&ref), 1);
    EXPECT_EQ(nv_runtime_flow_state_ref_end(&ref), 0) << "nothing open";
    EXPECT_EQ(nv_runtime_flow_state_ref_begin(&slot, 7, NV_FLOW_STATE_REF_PACKET, 0, &second), 1);
    EXPECT_EQ(nv_runtime_flow_state_ref_end(&second), 1);
}

TEST(FlowStateRefs, EachKindAllowsItsOwnAccess) {
    int state = 0, other = 0;
    void *slot = nullptr;
    nv_flow_state_ref ref{};
    void *previous = &other;

    /* Packet: install once, load; an exchange gets nothing and is no fault. */
    ASSERT_EQ(nv_runtime_flow_state_ref_begin(&slot, 3, NV_FLOW_STATE_REF_PACKET, 2, &ref), 1);
    EXPECT_EQ(nv_plugin_flow_state_load_acquire(&ref), nullptr);
    EXPECT_TRUE(nv_plugin_flow_state_compare_exchange_from_null(&ref, &state, &previous));
    EXPECT_EQ(previous, nullptr);
    EXPECT_FALSE(nv_plugin_flow_state_compare_exchange_from_null(&ref, &other, &previous));
    EXPECT_EQ(previous, &state);
    EXPECT_EQ(nv_plugin_flow_state_exchange_to_null(&ref), nullptr);
    nv_flow_state_ref forged = ref;
    forged.token++;
    EXPECT_EQ(nv_plugin_flow_state_load_acquire(&forged), nullptr);
    EXPECT_EQ(nv_plugin_flow_state_load_acquire(&ref), &state);
    EXPECT_EQ(nv_runtime_flow_state_ref_end(&ref), 1);

    /* Flow end: load only. */
    ASSERT_EQ(nv_runtime_flow_state_ref_begin(&slot, 3, NV_FLOW_STATE_REF_FLOW_END, 2, &ref), 1);
    EXPECT_EQ(nv_plugin_flow_state_load_acquire(&ref), &state);
    EXPECT_FALSE(nv_plugin_flow_state_compare_exchange_from_null(&ref, &other, &previous));
    EXPECT_EQ(nv_runtime_flow_state_ref_end(&ref), 1);

    struct free_case {
        const char *name;
        int exchanges;
        bool load, forged;
        int closes;
    };
    const free_case frees[] = {
        {"one exchange", 1, false, false, 1}, {"no exchange", 0, false, false, 0},
        {"two exchanges", 2, false, false, 0}, {"a load", 1, true, false, 0},
        {"a forged reference", 1, false, true, 0},
    };
    for (const free_case &c : frees) {
        slot = &state;
        ASSERT_EQ(nv_runtime_flow_state_ref_begin(&slot, 3, NV_FLOW_STATE_REF_FLOW_FREE, NV_FLOW_STATE_REF_NO_WORKER, &ref), 1);
        if (c.load) EXPECT_EQ(nv_plugin_flow_state_load_acquire(&ref), nullptr) << c.name;
        if (c.forged) {
            nv_flow_state_ref wrong = ref;
            wrong.flow_index = 4;
            EXPECT_EQ(nv_plugin_flow_state_exchange_to_null(&wrong), nullptr) << c.name;
        }
        for (int i = 0; i < c.exchanges; i++)
            EXPECT_EQ(nv_plugin_flow_state_exchange_to_null(&ref), i == 0 ? &state : nullptr) << c.name;
        EXPECT_EQ(nv_runtime_flow_state_ref_end(&ref), c.closes) << c.name;
    }
}

class ExplicitState : public host_test::PluginHost {
protected:
    /* Three UDP flows, the first with three packets. */
    std::string capture() {
        const uint32_t x = v4(10, 0, 0, 9), y = v4(192, 0, 2, 1), z = v4(192, 0, 2, 2);
        return text2pcap(tree, "explicit.pcap", 1,
                         {udp4(x, y, 1000, 2000, 10), udp4(y, x, 2000, 1000, 10), udp4(x, z, 1001, 53, 10),
                          udp4(x, y, 1000, 2000, 10), udp4(x, z, 1002, 53, 10)});
    }
    void replay(const std::string &mode) {
        const std::string out = bundle("explicit", NV_DISPATCH_EXPLICIT, ", \"explicit\": \"" + mode + "\"");
        ASSERT_EQ(discover(), 0);
        ASSERT_EQ(start(), 0);
        const std::string file = capture();
        ASSERT_EQ(nv_pcap_process_file(file.c_str()), 5);
        stop();
        output = out;
    }
    std::string output;
};

TEST_F(ExplicitState, StateIsInstalledCountedReadAtFlowEndAndTakenOutOnce) {
    replay("exchange_in_packet");
    const auto ends = lines_with(output, "explicit_end ");
    const auto frees = lines_with(output, "explicit_free ");
    ASSERT_EQ(ends.size(), 3u);
    ASSERT_EQ(frees.size(), 3u);
    std::vector<std::string> ended_flows, freed_flows;
    std::vector<std::string> counts;
    for (const auto &line : ends) {
        std::istringstream in(line.substr(13));
        std::string flow, count;
        in >> flow >> count;
        ended_flows.push_back(flow);
        counts.push_back(count);
    }
    for (const auto &line : frees) freed_flows.push_back(line.substr(14));
    EXPECT_THAT(freed_flows, UnorderedElementsAreArray(ended_flows));
    EXPECT_THAT(counts, testing::UnorderedElementsAre("3", "1", "1"));
    EXPECT_TRUE(lines_with(output, "exchange_in_packet").empty());
}

TEST_F(ExplicitState, BrokenFreeContractsEndTheProcess) {
    struct broken {
        const char *mode;
        const char *line;
    };
    const broken cases[] = {
        {"free_none", "Plugin explicit violated explicit FLOW_FREE state-reference contract"},
        {"free_twice", "Plugin explicit violated explicit FLOW_FREE state-reference contract"},
        {"load_in_free", "Plugin explicit violated explicit FLOW_FREE state-reference contract"},
    };
    for (const broken &c : cases) EXPECT_DEATH(replay(c.mode), c.line) << c.mode;
}

} /* namespace */
