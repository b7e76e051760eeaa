// Turning the text of a typed literal into the binary form a signature bundle stores.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NVSG_LITERAL_U8 = 1,
    NVSG_LITERAL_U16 = 2,
    NVSG_LITERAL_U32 = 3,
    NVSG_LITERAL_U64 = 4,
    NVSG_LITERAL_I32 = 5,
    NVSG_LITERAL_F32 = 6,
    NVSG_LITERAL_IPADDR = 7,
    NVSG_LITERAL_CIDR = 8,
    NVSG_LITERAL_DURATION = 9,
};

enum { NVSG_LITERAL_FIELD = 1, NVSG_LITERAL_KV = 2 };

enum {
    NVSG_LITERAL_OK = 0,
    NVSG_LITERAL_SYNTAX = 1,
    NVSG_LITERAL_RANGE = 2,
    NVSG_LITERAL_NOT_FINITE = 3,
    NVSG_LITERAL_ZONE = 4,
    NVSG_LITERAL_INTERNAL = 5,
};

// The output buffer holds at least 24 bytes; they are zeroed first. The unsigned integer
// types are prepared here; every other type answers NVSG_LITERAL_INTERNAL until its
// grammar is part of the verifier.
int nvsg_abi9_prepare_literal(uint32_t type, uint32_t context, const char *text, size_t length, uint8_t *output,
                              size_t *output_length);

#ifdef __cplusplus
}
#endif
