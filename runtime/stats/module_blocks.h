#pragma once

/*
 * The statistics blocks of the DHCP and DNS modules (plug-ins "dhcp-server" and
 * "dns-server"), taken through the plug-in runtime's snapshot call and decoded at their fixed
 * offsets: the counters the statistics snapshot keeps, then the latency histograms.
 */

#include "nv/nv_bringup.h"
#include "nv/nv_stats.h"

struct dhcp_block : decltype(nv_stats_snapshot::dhcp) {
    nv_latency_histogram latency[4]; /* offer service, ack service, handshake, ack to gateway ARP */
};

struct dns_block : decltype(nv_stats_snapshot::dns) {
    nv_latency_histogram upstream_rtt;
};

/* true when the module is loaded and answered with its block. */
bool read_dhcp_block(dhcp_block &out);
bool read_dns_block(dns_block &out);
