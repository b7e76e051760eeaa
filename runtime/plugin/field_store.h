#pragma once

/* Layout of a flow's field store (the named_fields area) and the plain reads the packet path
 * makes on it. The packet path reads on the thread that writes the store, with the flow's
 * entry locked, so no sequence check is needed here. */

#include <cstddef>
#include <cstdint>

#include "nv/nv_flow.h"
#include "nv/nv_flow_fields.h"

constexpr uint32_t kFieldStoreSlots = 64;
constexpr uint32_t kFieldStoreDataBytes = NV_FLOW_NAMED_FIELD_CAPACITY;

/* Value kinds. */
constexpr uint32_t kFieldString = NV_FIELD_STRING, kFieldBytes = NV_FIELD_BYTES, kFieldU8 = NV_FIELD_U8,
                   kFieldU16 = NV_FIELD_U16, kFieldU32 = NV_FIELD_U32, kFieldU64 = NV_FIELD_U64,
                   kFieldI32 = NV_FIELD_I32, kFieldBool = NV_FIELD_BOOL, kFieldF32 = NV_FIELD_F32,
                   kFieldIpAddr = NV_FIELD_IPADDR;

struct field_store_header {
    uint32_t slot_count;
    uint32_t write_seq;
    uint16_t used;
    uint16_t capacity;
    uint8_t direction_slot;
    uint8_t endpoint_side;
    uint8_t reserved[2];
};

using field_slot = nv_flow_field;

struct field_store {
    field_store_header header;
    field_slot slots[kFieldStoreSlots];
    uint8_t data[kFieldStoreDataBytes];
};

static_assert(sizeof(field_store_header) == 16);
static_assert(sizeof(field_slot) == 40);
static_assert(sizeof(field_store) == NV_FLOW_NAMED_FIELD_AREA_BYTES);
static_assert(offsetof(field_store_header, capacity) == 10);

/* Copies the string field into destination (capacity bytes, NUL-terminated, cut to fit); an
 * absent, empty, non-string or out-of-range field gives the empty text. */
void field_store_read_text(const nv_flow *flow, uint32_t field_id, char *destination, size_t capacity);
/* The 8-bit or 16-bit field, or 0 when absent or of another kind. */
uint8_t field_store_read_u8(const nv_flow *flow, uint32_t field_id);
uint16_t field_store_read_u16(const nv_flow *flow, uint32_t field_id);
static_assert(sizeof(nv_flow_heuristics) == NV_FLOW_HEURISTICS_BYTES);
