#pragma once

/*
 * Frames in packet buffers for the packet view, rewrite and builder tests: a pool installed as
 * the engine's packet-buffer pool, frames copied into its buffers, checksums computed here from
 * the definitions (independently of the runtime's incremental updates), and tshark's verdict on
 * every checksum of frames written to a capture file.
 */

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "nv/nv_app_conf.h"
#include "nv/rte_mbuf.h"
#include "nv/rte_mempool.h"

namespace nv_test {

/* The engine's packet-buffer pool for the test's duration; buffers of data_room bytes. */
class FramePool : public testing::Test {
protected:
    void SetUp() override { install_pool(2176); }
    void TearDown() override {
        g_app_conf.pktmbuf_pool = nullptr;
        if (pool_ != nullptr) {
            EXPECT_EQ(rte_mempool_in_use_count(pool_), 0u) << "a test left a packet buffer taken";
            rte_mempool_free(pool_);
        }
        pool_ = nullptr;
    }
    void install_pool(uint16_t data_room) {
        if (pool_ != nullptr) rte_mempool_free(pool_);
        pool_ = rte_pktmbuf_pool_create("frames", 4, 0, 0, data_room, 0);
        ASSERT_NE(pool_, nullptr);
        g_app_conf.pktmbuf_pool = pool_;
    }
    /* A buffer of the pool holding frame, or null when the pool is empty. */
    rte_mbuf *load(const bytes &frame) const;
    static bytes contents(const rte_mbuf *m);
    struct rte_mempool *pool_ = nullptr;
};

/* Ethernet/IPv4 frame with a correct TCP or UDP checksum (from the pseudo-header). */
bytes with_l4_checksum(bytes frame);

/* One's-complement sum over the IPv4 header (0xFFFF when its checksum is right). */
uint16_t ipv4_header_sum(const bytes &frame);
/* The TCP or UDP checksum a full recomputation gives for the frame as it stands. */
uint16_t recomputed_l4_checksum(const bytes &frame);

/* tshark's checksum verdicts of each frame: "ip udp tcp", each 0 bad, 1 good, 2 unchecked,
 * 3 not present, or empty for an absent layer. */
std::vector<std::string> tshark_checksum_verdicts(const std::string &pcap);

} /* namespace nv_test */
