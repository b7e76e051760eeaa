/*
 * Named flow fields and flow buffers: what plug-ins publish on a flow through the reference
 * their hooks receive, and how others read it back. Fields live in the flow's field store
 * (64 slots, 512 data bytes); readers on other threads follow its write sequence, which is
 * odd while a writer is inside. Results: 0 or a value on success, else -22 (invalid
 * argument or state), -28 (no room), -7 (value too long or marked truncated), -37 (already
 * published), -17 (some fields of the group exist already), -35 (another writer was inside).
 */
#ifndef NV_FLOW_FIELDS_H
#define NV_FLOW_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;
struct nv_ip_addr;
struct nv_parsed_packet;

/* Value kinds, the same codes as the field catalogue's types. */
#define NV_FIELD_STRING 1u
#define NV_FIELD_BYTES 2u
#define NV_FIELD_U8 3u
#define NV_FIELD_U16 4u
#define NV_FIELD_U32 5u
#define NV_FIELD_U64 6u
#define NV_FIELD_I32 7u
#define NV_FIELD_BOOL 8u
#define NV_FIELD_F32 9u
#define NV_FIELD_IPADDR 10u

/* One slot of a flow's field store. Strings and bytes keep a 16-bit offset into the store's
 * data area in value; scalars keep the value itself, zero-extended. */
typedef struct nv_flow_field {
    uint32_t field_id;
    uint32_t kind;
    uint8_t truncated;
    uint8_t reserved[3];
    uint16_t length;
    uint8_t pad[2];
    uint32_t write_seq;
    uint8_t value[20];
} nv_flow_field;

/* The heuristics values a flow mirrors from their published fields. */
typedef struct nv_flow_heuristics {
    uint16_t counts[2];
    float values[8];
} nv_flow_heuristics;

/* Flow buffer ids open to plug-ins; 12 carries the flow's host name. */
#define NV_FLOW_BUFFER_FIRST 4u
#define NV_FLOW_BUFFER_LAST 16u
#define NV_FLOW_BUFFER_HOSTNAME 12u

/* ---- Readers ---- */

/* The slot holding field_id, or null. */
NV_API const nv_flow_field *nv_flow_get_field(struct nv_flow **ref, uint32_t field_id);
/* The value of a string or bytes field with its length and truncated mark; null (length 0)
 * for scalars, absent fields and a value reaching past the data area. */
NV_API const uint8_t *nv_flow_get_field_bytes(struct nv_flow **ref, uint32_t field_id, uint16_t *length,
                                              uint8_t *truncated);
/* The store's write sequence (0 without a store) and one field's (0 when absent). */
NV_API uint32_t nv_flow_ref_field_write_seq(struct nv_flow **ref);
NV_API uint32_t nv_flow_ref_field_write_seq_for(struct nv_flow **ref, uint32_t field_id);
/* Fills out (zeroed first) from the flow's mirrored heuristics values. */
NV_API void nv_flow_ref_get_heuristics(struct nv_flow **ref, nv_flow_heuristics *out);
/* A present flow buffer (ids 4 to 16) inside the area, else null. */
NV_API const uint8_t *nv_flow_get_flow_buffer(struct nv_flow **ref, uint32_t id, uint16_t *length,
                                              uint8_t *truncated);

/* ---- Single fields ---- */

NV_API int nv_flow_publish_field_u8(struct nv_flow **ref, uint32_t field_id, uint8_t value);
NV_API int nv_flow_publish_field_u16(struct nv_flow **ref, uint32_t field_id, uint16_t value);
NV_API int nv_flow_publish_field_u32(struct nv_flow **ref, uint32_t field_id, uint32_t value);
NV_API int nv_flow_publish_field_u64(struct nv_flow **ref, uint32_t field_id, uint64_t value);
NV_API int nv_flow_publish_field_i32(struct nv_flow **ref, uint32_t field_id, int32_t value);
NV_API int nv_flow_publish_field_bool(struct nv_flow **ref, uint32_t field_id, int value);
NV_API int nv_flow_publish_field_f32(struct nv_flow **ref, uint32_t field_id, float value);
NV_API int nv_flow_publish_field_ipaddr(struct nv_flow **ref, uint32_t field_id, const struct nv_ip_addr *value);
/* Values longer than 256 bytes are cut and marked truncated (-7). */
NV_API int nv_flow_publish_field_string(struct nv_flow **ref, uint32_t field_id, const char *text, uint32_t length);
NV_API int nv_flow_publish_field_bytes(struct nv_flow **ref, uint32_t field_id, const void *data, uint32_t length);
/* A string the caller already cut: stored marked truncated, -7. */
NV_API int nv_flow_publish_field_string_truncated(struct nv_flow **ref, uint32_t field_id, const char *text,
                                                  uint32_t length);

/* ---- Groups: all members appear to readers at once ---- */

/* Where one address of the flow is: endpoint ("client" or "server", from side and the flow's
 * client side), country and continent (two bytes each: capital letters, or both 0; null for
 * none), AS number and database build. Once per flow (-37 afterwards). */
NV_API int nv_flow_publish_geoip(struct nv_flow **ref, uint32_t endpoint_id, uint32_t country_id,
                                 uint32_t continent_id, uint32_t asn_id, uint32_t build_id, uint8_t side,
                                 const char *country, const char *continent, uint32_t asn, uint32_t build);
/* The process behind the flow: texts are zero-terminated UTF-8 of at most 63, 23, 127 and 31
 * bytes; 1 <= value_a <= value_b. */
NV_API int nv_flow_publish_process(struct nv_flow **ref, uint32_t value_id, uint32_t text1_id, uint32_t value_a_id,
                                   uint32_t text2_id, uint32_t text3_id, uint32_t text4_id, uint32_t value_b_id,
                                   uint32_t value, const char *text1, uint64_t value_a, const char *text2,
                                   const char *text3, const char *text4, uint64_t value_b);
/* The policy decision behind the flow: two texts of 1 to 31 bytes, a 16-byte value and an
 * optional text of at most 31 bytes (text4 null leaves it out unless it was published). */
NV_API int nv_flow_publish_nvpolicy_provenance(struct nv_flow **ref, uint32_t id1, const char *text1, uint32_t length1,
                                               uint32_t id2, const char *text2, uint32_t length2, uint32_t id3,
                                               const char *value3, uint32_t length3, uint32_t id4, const char *text4,
                                               uint32_t length4);

/* ---- Flow buffers ---- */

/* Appends data as flow buffer id (4 to 16); data over half the area is cut (-7). */
NV_API int nv_flow_publish_flow_buffer(struct nv_flow **ref, uint32_t id, const void *data, uint32_t length);

/* ---- Packet buffers ---- */

/* A published packet buffer's length and flag; for kinds 2 and 3 also its address (null when
 * the region no longer holds it). Null with length 0 for a kind not published. */
NV_API const uint8_t *nv_packet_get_packet_buffer(struct nv_parsed_packet *packet, uint32_t kind, uint16_t *length,
                                                  uint8_t *flag);

NV_EXTERN_C_END

#endif
