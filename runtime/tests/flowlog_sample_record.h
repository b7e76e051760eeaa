#pragma once

/* A small TCP record and its names, as the back-end tests write them. */

#include <arpa/inet.h>

#include <cstdio>

#include "nv/nv_flowlog_record.h"

inline nv_flowlog_record sample_flowlog_record(uint8_t type, uint32_t flow_id) {
    nv_flowlog_record r{};
    r.type = type;
    r.flow_id = flow_id;
    r.log_ts = 1767323045678ull; /* 2026-01-02 03:04:05.678 UTC */
    r.ip_version = 4;
    r.proto = 6;
    r.src_ip4 = htonl(0x0a000001);
    r.dst_ip4 = htonl(0x5db8d822);
    r.src_port = 51000;
    r.dst_port = 443;
    r.aggregate_bytes_total = 1500;
    std::snprintf(r.hostname, sizeof r.hostname, "example.org");
    return r;
}

inline nv_flowlog_names sample_flowlog_names() {
    nv_flowlog_names n{};
    std::snprintf(n.base_app, sizeof n.base_app, "unknown");
    std::snprintf(n.app, sizeof n.app, "unknown");
    return n;
}
