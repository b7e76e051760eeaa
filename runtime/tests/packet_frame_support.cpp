#include "packet_frame_support.h"

#include <cstring>
#include <sstream>

namespace nv_test {

namespace {

uint32_t sum_words(uint32_t sum, const uint8_t *p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2 != 0) sum += static_cast<uint32_t>(p[n - 1] << 8);
    return sum;
}

uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

size_t l4_start(const bytes &f) { return 14 + static_cast<size_t>(f[14] & 0x0F) * 4; }

size_t l4_check_at(const bytes &f) { return l4_start(f) + (f[14 + 9] == 6 ? 16 : 6); }

/* Pseudo-header and segment, with the checksum field read as zero. */
uint16_t l4_sum_without_check(const bytes &f) {
    bytes copy = f;
    const size_t at = l4_check_at(copy);
    copy[at] = copy[at + 1] = 0;
    const size_t start = l4_start(copy);
    const size_t total = static_cast<size_t>(copy[16] << 8 | copy[17]);
    const size_t segment = 14 + total - start;
    uint32_t sum = sum_words(0, copy.data() + 26, 8);
    sum += copy[14 + 9];
    sum += static_cast<uint32_t>(segment);
    return fold(sum_words(sum, copy.data() + start, segment));
}

} /* namespace */

rte_mbuf *FramePool::load(const bytes &frame) const {
    rte_mbuf *m = rte_pktmbuf_alloc(pool_);
    if (m == nullptr) return nullptr;
    std::memcpy(static_cast<uint8_t *>(m->buf_addr) + m->data_off, frame.data(), frame.size());
    m->data_len = static_cast<uint16_t>(frame.size());
    m->pkt_len = static_cast<uint32_t>(frame.size());
    return m;
}

bytes FramePool::contents(const rte_mbuf *m) {
    const uint8_t *at = static_cast<const uint8_t *>(m->buf_addr) + m->data_off;
    return bytes(at, at + m->data_len);
}

bytes with_l4_checksum(bytes f) {
    uint16_t check = recomputed_l4_checksum(f);
    const size_t at = l4_check_at(f);
    f[at] = static_cast<uint8_t>(check >> 8);
    f[at + 1] = static_cast<uint8_t>(check);
    return f;
}

uint16_t ipv4_header_sum(const bytes &frame) {
    return fold(sum_words(0, frame.data() + 14, static_cast<size_t>(frame[14] & 0x0F) * 4));
}

uint16_t recomputed_l4_checksum(const bytes &frame) {
    const uint16_t check = static_cast<uint16_t>(~l4_sum_without_check(frame));
    return frame[14 + 9] == 17 && check == 0 ? 0xFFFF : check;
}

std::vector<std::string> tshark_checksum_verdicts(const std::string &pcap) {
    const std::string out = run_command(
        "tshark -n -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields "
        "-e ip.checksum.status -e udp.checksum.status -e tcp.checksum.status -r '" + pcap + "' 2>/dev/null");
    std::vector<std::string> verdicts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (char &c : line)
            if (c == '\t') c = ' ';
        verdicts.push_back(line);
    }
    return verdicts;
}

} /* namespace nv_test */
