#pragma once

/* Text forms of record values shared by the text renderings (JSON, CSV, TOON, stdout). */

#include <cstddef>
#include <cstdint>

#include "nv/nv_flowlog_record.h"

/* "ICMP", "TCP", "UDP", "GRE", "ESP", "AH", "ICMPv6", "SCTP", else "OTHER". */
const char *flowlog_proto_name(uint8_t proto);

inline constexpr size_t kFlowlogTimestampBytes = 64;
/* log_ts in UTC as 2026-01-02T03:04:05.678Z. */
void flowlog_format_timestamp(uint64_t log_ts_ms, char out[kFlowlogTimestampBytes]);

inline constexpr size_t kFlowlogFlowIdBytes = 9;
/* The flow id as 8 lower-case hexadecimal digits. */
void flowlog_format_flow_id(uint32_t flow_id, char out[kFlowlogFlowIdBytes]);

inline constexpr size_t kFlowlogMacBytes = 18;
void flowlog_format_mac(const uint8_t mac[6], char out[kFlowlogMacBytes]);

inline constexpr size_t kFlowlogAddressBytes = 46; /* INET6_ADDRSTRLEN */
/* The client and server addresses: the IPv6 pair when ip_version is 6, else the IPv4 pair. */
void flowlog_format_addresses(const nv_flowlog_record *record, char src[kFlowlogAddressBytes],
                              char dst[kFlowlogAddressBytes]);
