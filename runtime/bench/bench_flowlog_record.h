#pragma once

/* The UPDATE record of a busy HTTPS flow that the flow-log back-end benchmarks write. */

#include <arpa/inet.h>

#include <cstdio>

#include "nv/nv_flowlog_record.h"

inline nv_flowlog_record bench_flowlog_record() {
    nv_flowlog_record r{};
    r.type = NV_FLOWLOG_UPDATE;
    r.flow_id = 0x1234abcd;
    r.log_ts = 1767323045678ull;
    r.flow_start_ts = 1767323040000ull;
    r.flow_last_ts = r.log_ts;
    r.ip_version = 4;
    r.proto = 6;
    r.src_ip4 = htonl(0x0a000001);
    r.dst_ip4 = htonl(0x5db8d822);
    r.src_port = 51000;
    r.dst_port = 443;
    r.aggregate_bytes_in = 123456;
    r.aggregate_bytes_out = 654321;
    r.aggregate_bytes_total = 777777;
    r.interval_duration_ms = 5000;
    std::snprintf(r.hostname, sizeof r.hostname, "www.example.org");
    return r;
}
