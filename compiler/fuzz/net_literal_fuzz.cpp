// Arbitrary bytes through the address and prefix parsers: where their grammar and glibc's
// inet_pton agree (no zone, no slash) both accept the same texts with the same bytes; an
// accepted address renders to a canonical text that parses back to itself; every refusal
// renders a message; no input misbehaves.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "policy/net.h"
#include "verify/abi9_net_literal.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_refusal(const char *text, size_t size, const nvsg_abi9_net_error &err) {
    nrc_ir arena{};
    nrc_diag diag{};
    char *message = nrc_net_error(&arena, text, size, &err, &diag);
    check(message != nullptr && diag.message == nullptr);
    nrc_ir_clear(&arena);
    nrc_diag_clear(&diag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    nvsg_abi9_net_addr addr;
    nvsg_abi9_net_error err;
    int32_t rc = nvsg_abi9_net_parse_addr(text, size, &addr, &err);
    check(rc == 0 || rc == 1);
    if (rc == 0) check_refusal(text, size, err);

    bool comparable = size < 64 && !std::memchr(text, '\0', size) && !std::memchr(text, '%', size) &&
                      !std::memchr(text, '/', size);
    if (comparable) {
        std::string s(text, size);
        unsigned char buf[16] = {};
        bool v4 = inet_pton(AF_INET, s.c_str(), buf) == 1;
        bool v6 = !v4 && inet_pton(AF_INET6, s.c_str(), buf) == 1;
        check((rc == 1) == (v4 || v6));
        if (rc == 1) check(std::memcmp(addr.address, buf, v4 ? 4 : 16) == 0 && addr.family == (v4 ? 4 : 6));
    }
    if (rc == 1) {
        char canonical[64];
        nrc_net_format_ip(&addr, canonical);
        nvsg_abi9_net_addr again;
        check(nvsg_abi9_net_parse_addr(canonical, std::strlen(canonical), &again, nullptr) == 1);
        check(std::memcmp(again.address, addr.address, 16) == 0 && again.family == addr.family);
    }

    uint8_t bits = 0;
    rc = nvsg_abi9_net_parse_prefix(text, size, &addr, &bits, &err);
    check(rc == 0 || rc == 1);
    if (rc == 1) check(bits <= (addr.family == 4 ? 32 : 128) && addr.zone_length == 0);
    if (rc == 0) check_refusal(text, size, err);
    return 0;
}
