/*
 * Fuzz entry for a flow's field store: the input is a sequence of publishes (scalars,
 * strings, bytes, the three groups, flow buffers, client-side changes) with field ids drawn
 * from a small set so slots are reused, rewritten with other kinds and compacted. After every
 * step the store must be sound: stable (even) sequence, at most 64 slots, used bytes within
 * the area, every string inside the used bytes, no field id twice, and a direction binding
 * that names a 6-byte string.
 */

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nv/nv_flow_fields.h"
#include "nv/nv_flow_ref.h"
#include "plugin/field_store.h"
#include "plugin/flow_buffers.h"
#include "nv/nv_field_catalog.h"

/* Publish counts belong to the plug-in registry, which this target leaves out. */
void nv_runtime_field_publish_count_record(uint32_t field_id) { (void)field_id; }

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct reader {
    const uint8_t *at;
    size_t left;
    uint8_t byte() {
        if (left == 0) return 0;
        left--;
        return *at++;
    }
    uint32_t id() { return 1 + byte() % 80; }
};

void check(const field_store &store) {
    const field_store_header &h = store.header;
    require((h.write_seq & 1u) == 0);
    require(h.slot_count <= kFieldStoreSlots);
    require(h.used <= kFieldStoreDataBytes);
    for (uint32_t i = 0; i < h.slot_count; i++) {
        const field_slot &s = store.slots[i];
        require(s.field_id != 0 && s.kind >= NV_FIELD_STRING && s.kind <= NV_FIELD_IPADDR);
        if (s.kind == NV_FIELD_STRING || s.kind == NV_FIELD_BYTES) {
            uint16_t offset;
            std::memcpy(&offset, s.value, sizeof offset);
            require(uint32_t{offset} + s.length <= h.used);
            require(s.length <= kFieldStoreDataBytes / 2);
        }
        for (uint32_t j = 0; j < i; j++) require(store.slots[j].field_id != s.field_id);
    }
    if (h.direction_slot != 0) {
        const field_slot &s = store.slots[h.direction_slot - 1];
        require(h.direction_slot <= h.slot_count && s.kind == NV_FIELD_STRING && s.length == 6);
    }
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static nv_flow flow;
    static field_store store;
    alignas(8) static uint8_t buffers[NV_FLOW_MATCH_BUFFER_HEADER_BYTES + 256];
    std::memset(&flow, 0, sizeof flow);
    std::memset(&store, 0, sizeof store);
    std::memset(buffers, 0, sizeof buffers);
    store.header.capacity = kFieldStoreDataBytes;
    reinterpret_cast<flow_buffer_area *>(buffers)->capacity = 256;
    flow.named_fields = &store;
    flow.match_buffers = buffers;
    nv_flow *self = &flow;
    std::vector<char> text(320);
    reader in{data, size};
    while (in.left > 0) {
        const uint8_t op = in.byte() % 10;
        const uint32_t id = in.id();
        const uint32_t length = in.byte() * 300u / 255u;
        std::memset(text.data(), 'a' + in.byte() % 26, text.size());
        switch (op) {
        case 0: nv_flow_publish_field_u32(&self, id, in.byte()); break;
        case 1: nv_flow_publish_field_u64(&self, id, in.byte()); break;
        case 2: nv_flow_publish_field_string(&self, id, text.data(), length); break;
        case 3: nv_flow_publish_field_bytes(&self, id, text.data(), length); break;
        case 4: nv_flow_publish_field_string_truncated(&self, id, text.data(), length % 40); break;
        case 5: {
            const char *codes[] = {"DE", "EU", "de", nullptr};
            nv_flow_publish_geoip(&self, id, in.id(), in.id(), in.id(), in.id(), in.byte() & 1, codes[in.byte() % 4],
                                  codes[in.byte() % 4], in.byte(), in.byte());
            break;
        }
        case 6: {
            text[length % 40] = '\0';
            nv_flow_publish_process(&self, id, in.id(), in.id(), in.id(), in.id(), in.id(), in.id(), 1 + in.byte(),
                                    text.data(), 1, text.data() + 20, "", "", 1 + in.byte());
            std::memset(text.data(), 'x', text.size());
            break;
        }
        case 7:
            nv_flow_publish_nvpolicy_provenance(&self, id, text.data(), 1 + length % 31, in.id(), text.data(), 5,
                                                in.id(), text.data(), 16 + in.byte() % 2, in.id(),
                                                in.byte() & 1 ? text.data() : nullptr, length % 33);
            break;
        case 8: nv_flow_confirm_client_direction(&flow, in.byte() & 1); break;
        case 9: nv_flow_publish_flow_buffer(&self, 4 + id % 13, text.data(), length); break;
        }
        check(store);
    }
    return 0;
}
