// The packet parser over any bytes under each framing: the first byte picks the framing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filter/core/packet_parser.h"

using namespace nv::filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Framing framing = static_cast<Framing>(data[0] % 3);
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    auto parsed = PacketParser::parse(bytes.data(), bytes.size(), framing);
    if (parsed) {
        if (parsed->framing != framing) abort();
        if (parsed->key.version != 4 && parsed->key.version != 6) abort();
        if (parsed->payloadLength < 0 && parsed->key.proto != 17) abort();
        auto [canonical, swapped] = parsed->key.canonical();
        if (canonical.canonical().second) abort();
        (void)swapped;
    }
    return 0;
}
