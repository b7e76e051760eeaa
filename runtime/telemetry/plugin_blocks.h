#pragma once

/*
 * The statistics blocks of the DHCP and DNS modules (plug-ins "dhcp-server" and
 * "dns-server"), taken through the plug-in runtime's snapshot call and decoded at their fixed
 * offsets.
 */

#include <cstdint>

#include <cjson/cJSON.h>

#include "nv/nv_bringup.h"

struct dhcp_block {
    uint32_t leases_active, leases_bound, leases_offered, leases_max;
    uint64_t discovers, offers, requests, acks, naks, releases, unicast_requests;
    uint64_t pool_exhausted, ignored_other_server, invalid_requests;
    uint64_t dedup[3];       /* discover, request, release */
    uint64_t tx_failures[3]; /* offer, ack, nak */
    uint64_t arp_requests, arp_replies, arp_tx_failures;
    uint64_t arp_dedup_suppressed, ack_waiting_for_arp, ack_to_gateway_arp_expired;
    uint64_t correlation_overwrites, correlation_table_high_water;
    nv_latency_histogram latency[4]; /* offer service, ack service, handshake, ack to gateway ARP */
};

struct dns_block {
    uint64_t intercepted, passthrough, responses_rewritten, responses_unmatched;
    uint64_t pending, pending_high_water, timeouts, correlation_overwrites;
    uint64_t tx_failures[2]; /* upstream, client */
    uint64_t rcode[6];       /* NOERROR, NXDOMAIN, SERVFAIL, REFUSED, FORMERR, other */
    nv_latency_histogram upstream_rtt;
};

/* true when the module is loaded and answered with its block. */
bool read_dhcp_block(dhcp_block &out);
bool read_dns_block(dns_block &out);

/* {"NOERROR",…,"OTHER"} of a DNS block. */
cJSON *build_rcode_json(const dns_block &block);
