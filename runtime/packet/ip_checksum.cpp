#include "packet/ip_checksum.h"

namespace {

uint32_t fold(uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
    return sum;
}

uint16_t word(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} /* namespace */

uint16_t ip_checksum(const uint8_t *data, size_t length) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum = fold(sum + word(data + i));
    if (i < length) sum = fold(sum + static_cast<uint32_t>(data[i] << 8));
    return static_cast<uint16_t>(~sum);
}

uint16_t ip_checksum_adjust4(uint16_t checksum, const uint8_t before[4], const uint8_t after[4]) {
    uint32_t sum = static_cast<uint16_t>(~checksum);
    sum += static_cast<uint16_t>(~word(before)) + static_cast<uint16_t>(~word(before + 2));
    sum += word(after) + word(after + 2);
    return static_cast<uint16_t>(~fold(sum));
}
