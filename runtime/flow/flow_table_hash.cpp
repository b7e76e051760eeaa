/* Flow ids: 32-bit FNV-1a over the 5-tuple in a canonical endpoint order, so that both
 * directions of a connection hash alike. */
#include <cstring>

#include "base/fnv1a.h"
#include "flow/flow_table_internal.h"

namespace {

struct Fnv {
    uint32_t h = kFnv1a32Basis;
    void byte(uint8_t b) { h = fnv1a32_add(h, &b, 1); }
    void bytes(const uint8_t *p, size_t n) { h = fnv1a32_add(h, p, n); }
    void port(uint16_t p) {
        byte(static_cast<uint8_t>(p & 0xFF));
        byte(static_cast<uint8_t>(p >> 8));
    }
};

/* IPv4 order reads the four stored bytes little-endian, so the last octet weighs most. */
uint32_t v4_order_value(const uint8_t *a) {
    return uint32_t{a[0]} | (uint32_t{a[1]} << 8) | (uint32_t{a[2]} << 16) | (uint32_t{a[3]} << 24);
}

/* <0 when a sorts before b. */
int compare_endpoints(int addr_cmp, uint16_t pa, uint16_t pb) {
    if (addr_cmp != 0) return addr_cmp;
    if (pa != pb) return pa < pb ? -1 : 1;
    return 0;
}

} /* namespace */

uint32_t nv_flow_compute_id_ipaddr(const nv_ip_addr *src, const nv_ip_addr *dst, uint16_t src_port, uint16_t dst_port,
                                   uint8_t proto) {
    if (src == nullptr || dst == nullptr) return 0;
    const bool v4 = src->version == 4;
    const size_t len = v4 ? 4 : 16;
    int addr_cmp;
    if (v4) {
        uint32_t a = v4_order_value(src->addr), b = v4_order_value(dst->addr);
        addr_cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        addr_cmp = std::memcmp(src->addr, dst->addr, 16);
    }
    const bool src_first = compare_endpoints(addr_cmp, src_port, dst_port) <= 0;
    Fnv f;
    if (src_first) {
        f.bytes(src->addr, len);
        f.bytes(dst->addr, len);
        f.port(src_port);
        f.port(dst_port);
    } else {
        f.bytes(dst->addr, len);
        f.bytes(src->addr, len);
        f.port(dst_port);
        f.port(src_port);
    }
    f.byte(proto);
    return f.h;
}

uint32_t nv_flow_compute_id(uint32_t src_ip, uint32_t dst_ip, uint16_t src_port, uint16_t dst_port, uint8_t proto) {
    int addr_cmp = src_ip < dst_ip ? -1 : (src_ip > dst_ip ? 1 : 0);
    const bool src_first = compare_endpoints(addr_cmp, src_port, dst_port) <= 0;
    uint32_t first = src_first ? src_ip : dst_ip, second = src_first ? dst_ip : src_ip;
    Fnv f;
    for (int i = 0; i < 4; ++i) f.byte(static_cast<uint8_t>(first >> (8 * i)));
    for (int i = 0; i < 4; ++i) f.byte(static_cast<uint8_t>(second >> (8 * i)));
    f.port(src_first ? src_port : dst_port);
    f.port(src_first ? dst_port : src_port);
    f.byte(proto);
    return f.h;
}
