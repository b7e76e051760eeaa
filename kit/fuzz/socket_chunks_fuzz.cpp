// The body decoder over arbitrary bytes: fed whole or one byte at a time it gives the same result
// and the same body, and never delivers more than the destination holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/socket/body_decoder.h"
#include "api/socket/http_head.h"

namespace {

struct Run {
    int32_t result = 0;
    std::string body;
};

Run decode(const uint8_t *data, size_t size, bool byteByByte, int32_t framing, uint64_t length) {
    nv_app_api::BodyState state;
    state.framing = framing;
    state.remaining = length;
    Run run;
    std::string input;
    std::size_t used = 0;
    unsigned char dest[7];
    char err[512];
    for (std::size_t fed = 0; fed <= size;) {
        const std::size_t next = byteByByte ? fed + 1 : size;
        if (next <= size) input.append(reinterpret_cast<const char *>(data) + fed, next - fed);
        fed = next;
        for (;;) {
            std::size_t consumed = 0, delivered = 0;
            const int32_t r =
                nv_app_api::decode_body(&state, reinterpret_cast<const unsigned char *>(input.data()) + used,
                                        input.size() - used, &consumed, dest, sizeof dest, &delivered, err, sizeof err);
            if (delivered > sizeof dest || consumed > input.size() - used) std::abort();
            used += consumed;
            run.body.append(reinterpret_cast<const char *>(dest), delivered);
            if (r < 0 || r == nv_app_api::kComplete) {
                run.result = r;
                return run;
            }
            if (r == nv_app_api::kNeedMore) break;
        }
        if (fed >= size) break;
    }
    run.result = nv_app_api::kNeedMore;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int32_t framing = size > 0 && data[0] == 'L' ? nv_app_api::kFramingLength : nv_app_api::kFramingChunked;
    const uint64_t length = size > 1 ? data[1] : 0;
    const Run whole = decode(data, size, false, framing, length);
    const Run bytewise = decode(data, size, true, framing, length);
    if (whole.result != bytewise.result || whole.body != bytewise.body) std::abort();
    return 0;
}
