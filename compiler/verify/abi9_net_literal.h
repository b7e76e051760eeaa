// The one strict grammar for IPv4/IPv6 address literals and address prefixes, shared by
// the policy back end, the bundle builder and the verifiers. On failure the parsers only
// choose a message and the spans of the input it points at; nrc_net_error renders text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nvsg_abi9_net_addr {
    uint8_t address[16];   // IPv4 in the first four bytes (network order), zeros after
    uint8_t family;        // 4 or 6
    uint64_t zone_offset;  // offset of the text after '%'; 0 when there is no zone
    uint64_t zone_length;
} nvsg_abi9_net_addr;

enum {
    NVSG_NET_OK = 0,
    NVSG_NET_ADDR = 1,           // address error
    NVSG_NET_NO_SLASH = 2,       // no '/' in a prefix
    NVSG_NET_PREFIX_ADDR = 3,    // address error in the address part of a prefix
    NVSG_NET_PREFIX_ZONE = 4,    // zone in a prefix
    NVSG_NET_PREFIX_BITS = 5,    // bad prefix length text
    NVSG_NET_PREFIX_RANGE = 6,   // prefix length out of range
};

// Cleared at the start of every call that receives one.
typedef struct nvsg_abi9_net_error {
    int32_t kind;
    const char *message;    // static; kinds 1 and 3
    uint64_t input_length;  // kinds 1 and 3: length of the text the address parser saw
    uint64_t at_offset;     // kinds 1 and 3: what the message points at; length 0 = nothing
    uint64_t at_length;
    uint64_t bits_offset;   // kind 5: the text after the last '/'
    uint64_t bits_length;
} nvsg_abi9_net_error;

// 1 with the address filled; 0 on a syntax error (kind 1 in error when given); -1 when
// address is null or text is null with a nonzero length.
int32_t nvsg_abi9_net_parse_addr(const char *text, size_t length, nvsg_abi9_net_addr *address,
                                 nvsg_abi9_net_error *error);

// 1 with the address and prefix length filled; 0 on error (kinds 2 to 6); -1 as above
// or when prefix_length is null. Host bits after the length are not checked.
int32_t nvsg_abi9_net_parse_prefix(const char *text, size_t length, nvsg_abi9_net_addr *address,
                                   uint8_t *prefix_length, nvsg_abi9_net_error *error);

#ifdef __cplusplus
}
#endif
