// The signature bundle verifier's entry points: the full verification and the envelope
// common to every bundle version.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nvsg_abi9_result {
    uint32_t code;
    uint32_t section_type;
    uint64_t offset;
    char message[192];
} nvsg_abi9_result;

// 0 valid, 1..37 the first fault's code, -1 when the verification cannot be completed,
// other negative values on the verifier's own failure.
int nvsg_abi9_verify(const void *data, size_t size, nvsg_abi9_result *result);
int nvsg_abi9_verify_common_envelope(const void *data, size_t size, nvsg_abi9_result *result);

#ifdef __cplusplus
}
#endif
