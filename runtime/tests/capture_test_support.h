#pragma once

/*
 * Capture fixtures made in the test: frames built from fields, written as hex dumps that
 * text2pcap turns into pcap or pcapng files of a chosen link type, or written directly as
 * pcap when a frame needs what text2pcap cannot express (frames above 65535 bytes, chosen
 * time stamps). Plus the set-up that runs the capture pipeline with no plug-ins.
 */

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "capture/capture_pipeline.h"
#include "capture/pcap_state.h"
#include "config_test_support.h"
#include "nv/nv_flow.h"
#include "nv/nv_pcap.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "nv/nv_telemetry.h"
#include "plugin_runtime_support.h"

namespace nv_test {

using bytes = std::vector<uint8_t>;

void put16(bytes &b, uint16_t v);
void put32(bytes &b, uint32_t v);
bytes operator+(bytes a, const bytes &b);

bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, size_t payload, uint32_t seq = 1);

bytes udp(uint16_t sport, uint16_t dport, size_t payload);

bytes icmp_echo(size_t payload);

/* IPv4 with a correct header checksum; frag is the flags/offset word. */
bytes ipv4(uint32_t src, uint32_t dst, uint8_t proto, const bytes &l4, uint16_t frag = 0, uint16_t id = 1);

/* IPv6 whose chain is the given extension headers (each {type, 8 bytes}) then proto. */
bytes ipv6(uint8_t last_byte_src, uint8_t last_byte_dst, uint8_t proto, const bytes &l4,
           const std::vector<uint8_t> &extensions = {});

bytes ethernet(const bytes &ip, uint16_t ethertype, uint16_t vlan = 0);

/* Wraps an IP packet in the link header of link type (text2pcap -l values). */
/* Ethernet-framed IPv4 TCP and UDP packets, the frames replay tests are built from. */
bytes tcp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t flags, size_t payload);
bytes udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t payload);

bytes link_frame(int link_type, const bytes &ip);

std::string run_command(const std::string &command);

/* Writes frames as a hex dump and converts it with text2pcap (pcapng when asked). */
std::string text2pcap(const PrivateDir &dir, const std::string &name, int link_type, const std::vector<bytes> &frames,
                      bool pcapng = false);

/* A classic pcap written directly: {seconds, frame, wire length (0 = frame size)}. */
struct raw_record {
    uint32_t seconds;
    bytes frame;
    uint32_t wire_len = 0;
    uint32_t micros = 0;
};

std::string write_pcap(const std::string &path, int link_type, const std::vector<raw_record> &records,
                       uint32_t snaplen = 262144);

uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

/* One flow's totals as the table counted them, keyed both ways by its endpoints. */
struct flow_count {
    uint64_t packets;
    uint64_t bytes;
    uint8_t proto;
};

/* "a <-> b" with the two endpoint texts in a fixed order, whichever side spoke first. */
std::string conversation_key(const std::string &a, const std::string &b);

/*
 * tshark's TCP and UDP conversations, exact: every frame's wire length (frame.len) counted
 * under its endpoints, "a:port <-> b:port" in both orders. All of tshark's streams between the
 * same endpoints add up (a flow that an idle gap split is one conversation here). Reading the
 * fields keeps every byte; the conversation table rounds large counts ("29 17 kB").
 */
std::map<std::string, flow_count> tshark_conversations(const std::string &file);

std::string endpoint_text(const nv_ip_addr &a, uint16_t port);

/* Every live flow of table: "a <-> b" (both orders) to its totals. */
std::map<std::string, flow_count> table_flows(nv_flow_table *table);

/* Resets the capture input between tests: settings, cancel marks, a drained cancel pipe. */
void reset_capture_state();

/* A fresh runtime with no plug-ins discovered on the test thread, and a small flow table
 * with default timeouts configured; start_capture then brings the pipeline up. */
void prepare_capture_pipeline();

/* The telemetry registry test start-ups bind: one for the process, as the engine keeps one. */
nv_telemetry *test_telemetry_registry();

/* The rest of the start-up order on the test thread: capture set-up (binds the flow table),
 * activation, worker 0, statistics and telemetry start (the first dispatch image). 0 or -1. */
int start_capture(const cJSON *config_json);

/*
 * The capture pipeline with no plug-ins but the L4 classifier on the test thread as worker 0:
 * a small flow table, the first image, worker 0's reader; TearDown runs the capture clean-up.
 */
class CaptureRun : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        prepare_capture_pipeline();
        if (HasFatalFailure()) return;
        ASSERT_EQ(start_capture(nullptr), 0);
    }
    void TearDown() override {
        nv_pcap_cleanup();
        reset_capture_state();
        reset_plugin_runtime();
        nv_running_config_cleanup();
    }

    PrivateDir dir;
};

} /* namespace nv_test */
