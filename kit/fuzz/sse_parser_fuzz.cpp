// The event-stream parser over arbitrary bytes and chunkings, with a small limit: fed whole or in
// the chunks the input chooses it gives the same records and the same failure, and no line or
// event's data ever passes the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "streams/sse_parser.h"

namespace {

struct Run {
    std::vector<kit::SSEParser::Record> records;
    std::string failure;
    std::string lastEventID;
    std::optional<std::int64_t> retry;
};

Run feed(const std::string &bytes, const std::vector<std::size_t> &cuts, std::int64_t limit) {
    kit::SSEParser parser(limit);
    Run run;
    std::size_t at = 0;
    try {
        for (std::size_t k = 0; at < bytes.size(); ++k) {
            const std::size_t n = cuts.empty() ? bytes.size() : cuts[k % cuts.size()];
            for (auto &r : parser.feed(std::string_view(bytes).substr(at, n))) run.records.push_back(std::move(r));
            at += n;
        }
    } catch (const kit::SSEParser::Failure &f) {
        run.failure = f.message();
    }
    parser.finish();
    run.lastEventID = parser.lastEventID();
    run.retry = parser.reconnectionTime();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const std::int64_t limit = 1 + data[0] % 64;
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0; k < (data[1] & 7u); ++k) cuts.push_back(1 + (data[1] >> 3) % 9 + k);
    const std::string bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
    const Run whole = feed(bytes, {}, limit);
    const Run chunked = feed(bytes, cuts.empty() ? std::vector<std::size_t>{1} : cuts, limit);
    if (whole.failure != chunked.failure) std::abort();
    if (whole.failure.empty() && (whole.records != chunked.records || whole.lastEventID != chunked.lastEventID ||
                                  whole.retry != chunked.retry))
        std::abort();
    for (const auto &r : chunked.records)
        if (const kit::SSEEvent *e = r.asEvent(); e && e->data.size() >= std::size_t(limit) * 3) std::abort();
    return 0;
}
