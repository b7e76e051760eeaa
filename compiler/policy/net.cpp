#include "policy/net.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "frontend/text_helpers.h"

void nrc_net_format_ip(const nvsg_abi9_net_addr *address, char *buffer) {
    const uint8_t *b = address->address;
    if (address->family == 4) {
        snprintf(buffer, 64, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return;
    }
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(b, mapped, 12) == 0) {
        snprintf(buffer, 64, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
        return;
    }
    unsigned groups[8];
    for (int g = 0; g < 8; ++g) groups[g] = static_cast<unsigned>(b[2 * g]) << 8 | b[2 * g + 1];
    int best = -1, best_len = 1;  // only runs of two or more zero groups collapse
    for (int g = 0; g < 8;) {
        if (groups[g] != 0) {
            ++g;
            continue;
        }
        int run = g;
        while (run < 8 && groups[run] == 0) ++run;
        if (run - g > best_len) {
            best = g;
            best_len = run - g;
        }
        g = run;
    }
    char *p = buffer;
    for (int g = 0; g < 8; ++g) {
        if (g == best) {
            *p++ = ':';
            *p++ = ':';
            g += best_len - 1;
            continue;
        }
        if (g > 0 && g != best + best_len) *p++ = ':';
        p += snprintf(p, 8, "%x", groups[g]);
    }
    *p = '\0';
}

namespace {

struct Joiner {
    nrc_ir *arena;
    nrc_diag *diag;
    bool failed = false;

    void internal(const char *message) {
        if (!failed && !nrc_diag_has_error(diag)) nrc_diag_set(diag, nullptr, 0, 0, "E_INTERNAL", message);
        failed = true;
    }

    const char *quote(const char *bytes, size_t length) {
        if (failed) return nullptr;
        nrc_diag local{};
        char *q = nrc_ir_quote_n(arena, bytes, length, &local);
        nrc_diag_clear(&local);
        if (!q) internal("out of memory");
        return q;
    }

    // Joins the pieces; a missing piece means an earlier step already failed.
    char *join(std::initializer_list<const char *> pieces) {
        if (failed) return nullptr;
        size_t total = 1;
        for (const char *piece : pieces) {
            if (!piece) {
                internal("cannot format network error");
                return nullptr;
            }
            size_t n = strlen(piece);
            if (total > SIZE_MAX - n) {
                internal("network error size overflows");
                return nullptr;
            }
            total += n;
        }
        char *out = static_cast<char *>(nrc_ir_alloc(arena, total, 1));
        if (!out) {
            internal("out of memory");
            return nullptr;
        }
        char *p = out;
        for (const char *piece : pieces) {
            size_t n = strlen(piece);
            memcpy(p, piece, n);
            p += n;
        }
        *p = '\0';
        return out;
    }
};

}  // namespace

char *nrc_net_error(nrc_ir *arena, const char *literal, size_t length,
                    const nvsg_abi9_net_error *fault, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return nullptr;
    Joiner j{arena, diag};
    if (!arena || !fault || (!literal && length != 0)) {
        j.internal("invalid network error arguments");
        return nullptr;
    }
    if (fault->kind < NVSG_NET_ADDR || fault->kind > NVSG_NET_PREFIX_RANGE) {
        j.internal("invalid network error kind");
        return nullptr;
    }
    const char *reason = nullptr;
    if (fault->kind == NVSG_NET_ADDR || fault->kind == NVSG_NET_PREFIX_ADDR) {
        uint64_t n = fault->input_length;
        if (!fault->message || n > length || fault->at_offset > n || fault->at_length > n - fault->at_offset) {
            j.internal("invalid network address error spans");
            return nullptr;
        }
        if (fault->at_length != 0) {
            reason = j.join({"ParseAddr(", j.quote(literal, n), "): ", fault->message, " (at ",
                             j.quote(literal + fault->at_offset, fault->at_length), ")"});
        } else {
            reason = j.join({"ParseAddr(", j.quote(literal, n), "): ", fault->message});
        }
        if (fault->kind == NVSG_NET_ADDR) return const_cast<char *>(reason);
    } else if (fault->kind == NVSG_NET_NO_SLASH) {
        reason = "no '/'";
    } else if (fault->kind == NVSG_NET_PREFIX_ZONE) {
        reason = "IPv6 zones cannot be present in a prefix";
    } else if (fault->kind == NVSG_NET_PREFIX_BITS) {
        if (fault->bits_offset > length || fault->bits_length > length - fault->bits_offset) {
            j.internal("invalid network prefix error span");
            return nullptr;
        }
        reason = j.join({"bad bits after slash: ", j.quote(literal + fault->bits_offset, fault->bits_length)});
    } else {
        reason = "prefix length out of range";
    }
    return j.join({"netip.ParsePrefix(", j.quote(literal, length), "): ", reason});
}
