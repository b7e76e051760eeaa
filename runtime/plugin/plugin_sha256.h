#pragma once

/*
 * SHA-256 (FIPS 180-4) as the plug-in hash checks use it: streamed in pieces, the digest
 * rendered as 64 lower-case hexadecimal characters.
 */

#include <cstddef>
#include <cstdint>

struct plugin_sha256 {
    uint32_t state[8];
    uint64_t length_bytes;
    uint8_t block[64];
    size_t block_used;
};

void plugin_sha256_init(plugin_sha256 *context);
void plugin_sha256_update(plugin_sha256 *context, const void *data, size_t size);
void plugin_sha256_final(plugin_sha256 *context, uint8_t digest[32]);
/* digest as text, NUL-terminated. */
void plugin_sha256_hex(const uint8_t digest[32], char text[65]);
