// Canonical address text and the message texts of rejected address and prefix literals,
// shared by the policy and signature back ends.
#pragma once

#include <stddef.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "verify/abi9_net_literal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the canonical text of the address (family 4 dotted; family 6 lower-case groups
// with the leftmost longest run of two or more zero groups as "::", IPv4-mapped as
// "::ffff:a.b.c.d") with a terminating zero into buffer, which holds at least 64 bytes.
void nrc_net_format_ip(const nvsg_abi9_net_addr *address, char *buffer);

// The message for a literal the parsers rejected, in the arena: "ParseAddr(...): ..." for
// an address, "netip.ParsePrefix(...): ..." for a prefix. Null after an E_INTERNAL
// diagnostic (recorded only when diag holds none yet).
char *nrc_net_error(nrc_ir *arena, const char *literal, size_t length,
                    const nvsg_abi9_net_error *fault, nrc_diag *diag);

#ifdef __cplusplus
}
#endif
