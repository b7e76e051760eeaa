#include "flowlog/record_text.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

const char *flowlog_proto_name(uint8_t proto) {
    switch (proto) {
    case 1: return "ICMP";
    case 6: return "TCP";
    case 17: return "UDP";
    case 47: return "GRE";
    case 50: return "ESP";
    case 51: return "AH";
    case 58: return "ICMPv6";
    case 132: return "SCTP";
    default: return "OTHER";
    }
}

void flowlog_format_timestamp(uint64_t log_ts_ms, char out[kFlowlogTimestampBytes]) {
    const time_t seconds = static_cast<time_t>(log_ts_ms / 1000);
    struct tm utc {};
    if (gmtime_r(&seconds, &utc) == nullptr) {
        std::snprintf(out, kFlowlogTimestampBytes, "1970-01-01T00:00:00.000Z");
        return;
    }
    std::snprintf(out, kFlowlogTimestampBytes, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned>(log_ts_ms % 1000));
}

void flowlog_format_mac(const uint8_t mac[6], char out[kFlowlogMacBytes]) {
    std::snprintf(out, kFlowlogMacBytes, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
}

void flowlog_format_addresses(const nv_flowlog_record *record, char src[kFlowlogAddressBytes],
                              char dst[kFlowlogAddressBytes]) {
    src[0] = dst[0] = '\0';
    if (record->ip_version == 6) {
        inet_ntop(AF_INET6, record->src_ip6, src, kFlowlogAddressBytes);
        inet_ntop(AF_INET6, record->dst_ip6, dst, kFlowlogAddressBytes);
        return;
    }
    struct in_addr a {};
    a.s_addr = record->src_ip4;
    inet_ntop(AF_INET, &a, src, kFlowlogAddressBytes);
    a.s_addr = record->dst_ip4;
    inet_ntop(AF_INET, &a, dst, kFlowlogAddressBytes);
}
