#include "flowlog/record_text.h"

#include <arpa/inet.h>

#include "base/hex.h"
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

/* These run for every record on the logger thread: plain digit writing, not printf. */
namespace {

char *put_decimal_octet(char *out, uint8_t v) {
    if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
    *out++ = static_cast<char>('0' + v % 10);
    return out;
}

void format_ipv4(uint32_t network_order, char out[kFlowlogAddressBytes]) {
    uint8_t b[4];
    std::memcpy(b, &network_order, 4);
    char *p = out;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *p++ = '.';
        p = put_decimal_octet(p, b[i]);
    }
    *p = '\0';
}

} /* namespace */

void flowlog_format_flow_id(uint32_t flow_id, char out[kFlowlogFlowIdBytes]) {
    for (int i = 7; i >= 0; --i) {
        out[i] = hex_digit_lower(static_cast<unsigned>(flow_id));
        flow_id >>= 4;
    }
    out[8] = '\0';
}

void flowlog_format_mac(const uint8_t mac[6], char out[kFlowlogMacBytes]) {
    for (int i = 0; i < 6; ++i) {
        put_hex_byte(out + 3 * i, mac[i]);
        out[3 * i + 2] = i < 5 ? ':' : '\0';
    }
}

void flowlog_format_addresses(const nv_flowlog_record *record, char src[kFlowlogAddressBytes],
                              char dst[kFlowlogAddressBytes]) {
    src[0] = dst[0] = '\0';
    if (record->ip_version == 6) {
        inet_ntop(AF_INET6, record->src_ip6, src, kFlowlogAddressBytes);
        inet_ntop(AF_INET6, record->dst_ip6, dst, kFlowlogAddressBytes);
        return;
    }
    format_ipv4(record->src_ip4, src);
    format_ipv4(record->dst_ip4, dst);
}
