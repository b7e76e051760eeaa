#pragma once

/* The Internet checksum (RFC 1071) over bytes, and its incremental update (RFC 1624). */

#include <cstddef>
#include <cstdint>

/* The one's-complement of the one's-complement sum of data read as big-endian 16-bit words. */
uint16_t ip_checksum(const uint8_t *data, size_t length);

/* checksum after a 4-byte field changed from before to after (RFC 1624, equation 3). */
uint16_t ip_checksum_adjust4(uint16_t checksum, const uint8_t before[4], const uint8_t after[4]);
