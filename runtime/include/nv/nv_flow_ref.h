/*
 * The flow SDK: what plug-ins read and change on a flow through the reference their hooks
 * receive (a pointer to the runtime's flow pointer), and what the packet path changes on a
 * flow record directly. Every call accepts a null reference and one that names no flow:
 * readers then give their neutral value and setters do nothing.
 */
#ifndef NV_FLOW_REF_H
#define NV_FLOW_REF_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;
struct nv_ip_addr;

/* Verdict kinds. */
#define NV_VERDICT_ALLOW 0u
#define NV_VERDICT_BLOCK 1u
#define NV_VERDICT_SHAPE 2u

/* A policy verdict, the payload of the flow_verdict event. Texts and the parameter block are
 * optional (null) and valid only during the call. */
typedef struct nv_flow_verdict {
    uint8_t kind; /* NV_VERDICT_* */
    uint32_t shape_rate;
    uint32_t shape_burst;
    uint64_t key;
    const char *rule;
    const char *policy;
    const char *reason;
    uint16_t rule_len;
    uint16_t policy_len;
    uint16_t reason_len;
    uint64_t shape_ceiling;
    const void *params;
    uint16_t params_len;
} nv_flow_verdict;

/* ---- Readers ---- */

NV_API uint32_t nv_flow_ref_id(struct nv_flow **ref);
NV_API const struct nv_ip_addr *nv_flow_ref_src_ip(struct nv_flow **ref);
NV_API const struct nv_ip_addr *nv_flow_ref_dst_ip(struct nv_flow **ref);
NV_API uint16_t nv_flow_ref_src_port(struct nv_flow **ref);
NV_API uint16_t nv_flow_ref_dst_port(struct nv_flow **ref);
NV_API uint8_t nv_flow_ref_proto(struct nv_flow **ref);
NV_API uint16_t nv_flow_ref_base_app(struct nv_flow **ref);
NV_API uint16_t nv_flow_ref_app(struct nv_flow **ref);
NV_API const char *nv_flow_ref_hostname(struct nv_flow **ref);
NV_API const char *nv_flow_ref_matched_signature(struct nv_flow **ref);
NV_API uint32_t nv_flow_ref_hostname_write_seq(struct nv_flow **ref);
NV_API uint8_t nv_flow_ref_action(struct nv_flow **ref);
NV_API uint8_t nv_flow_ref_verdict_action(struct nv_flow **ref);
NV_API uint64_t nv_flow_ref_first_seen_ms(struct nv_flow **ref);
NV_API uint64_t nv_flow_ref_last_seen_ms(struct nv_flow **ref);
NV_API uint64_t nv_flow_ref_bytes_in(struct nv_flow **ref);
NV_API uint64_t nv_flow_ref_bytes_out(struct nv_flow **ref);
NV_API uint32_t nv_flow_ref_pkts_in(struct nv_flow **ref);
NV_API uint32_t nv_flow_ref_pkts_out(struct nv_flow **ref);
NV_API uint8_t nv_flow_ref_type(struct nv_flow **ref);
NV_API int nv_flow_ref_is_classified(struct nv_flow **ref);
NV_API int nv_flow_ref_direction_confirmed(struct nv_flow **ref);
NV_API int nv_flow_ref_client_direction(struct nv_flow **ref);
NV_API int nv_flow_ref_policy_evaluated(struct nv_flow **ref);
NV_API int nv_flow_ref_client_metadata_final(struct nv_flow **ref);
/* Measured delays; all ones (-1) when unknown or without a flow. */
NV_API int32_t nv_flow_ref_server_network_delay_us(struct nv_flow **ref);
NV_API int32_t nv_flow_ref_client_network_delay_us(struct nv_flow **ref);
NV_API int32_t nv_flow_ref_server_data_delay_us(struct nv_flow **ref);
/* Six bytes: the MAC of the flow's bound subscriber, or zeros; null without a flow. */
NV_API const uint8_t *nv_flow_ref_subscriber_id(struct nv_flow **ref);
/* Whether the flow asks for or has the long-lived expiry tier and has not closed. */
NV_API int nv_flow_ref_is_long_lived(struct nv_flow **ref);
NV_API uint32_t nv_flow_ref_classifier_generation(struct nv_flow **ref);
/* classifiers[index] (0 to 7) while generation is the flow's, else 0. */
NV_API uint16_t nv_flow_ref_classifier(struct nv_flow **ref, uint32_t generation, uint32_t index);
/* Score (low byte) and level (high byte) of scores[index] (0 to 3) likewise. */
NV_API uint16_t nv_flow_ref_score(struct nv_flow **ref, uint32_t generation, uint32_t index);

/* ---- Setters ---- */

/* app, and the base application too while it is 0. */
NV_API void nv_flow_ref_set_app(struct nv_flow **ref, uint16_t app);
NV_API void nv_flow_ref_set_base_and_app(struct nv_flow **ref, uint16_t base_app, uint16_t app);
/* As set_app (set_base_and_app), then allow while the action is none, and classified. */
NV_API void nv_flow_ref_set_classified(struct nv_flow **ref, uint16_t app);
NV_API void nv_flow_ref_set_classified_family(struct nv_flow **ref, uint16_t base_app, uint16_t app);
/* The same on the flow record, for the runtime's own classifier. */
NV_API void nv_flow_ref_set_classified_inline(struct nv_flow *flow, uint16_t app);
/* Keeps the last 255 bytes of a longer name, starting on a character boundary; an unchanged
 * name keeps its write sequence. */
NV_API void nv_flow_ref_set_hostname(struct nv_flow **ref, const char *text, uint32_t length);
NV_API void nv_flow_ref_set_matched_signature(struct nv_flow **ref, const char *text, uint32_t length);
/* Block always sticks; allow only replaces none. */
NV_API void nv_flow_ref_set_action(struct nv_flow **ref, uint8_t action);
/* 1 accepted (published unless it repeats the flow's verdict), 0 refused. */
NV_API int nv_flow_ref_set_verdict(struct nv_flow **ref, const nv_flow_verdict *verdict);
NV_API void nv_flow_ref_set_type(struct nv_flow **ref, uint8_t type);
NV_API void nv_flow_ref_set_policy_evaluated(struct nv_flow **ref, int flag);
NV_API void nv_flow_ref_set_client_metadata_final(struct nv_flow **ref);
NV_API void nv_flow_ref_confirm_client_direction(struct nv_flow **ref, int client_is_dst);
/* A new generation clears the classifier slots and scores. */
NV_API void nv_flow_ref_adopt_classifier_generation(struct nv_flow **ref, uint32_t generation);
/* Out-of-range arguments (index above 7, value above 256) are ignored. */
NV_API void nv_flow_ref_set_classifier(struct nv_flow **ref, uint32_t index, uint16_t value);
/* Index 0 to 3, score up to 10, level up to 8; a score of 0 clears the level. */
NV_API void nv_flow_ref_set_score(struct nv_flow **ref, uint32_t index, uint8_t score, uint8_t level);
/* Ask for (or give up) the long-lived expiry tier while the flow is open. */
NV_API void nv_flow_ref_set_long_lived(struct nv_flow **ref);
NV_API void nv_flow_ref_clear_long_lived(struct nv_flow **ref);

/* 64-bit FNV-1a over the verdict's shaping parameters and parameter block. */
NV_API uint64_t nv_flow_verdict_digest(const nv_flow_verdict *verdict);

/* Settles the flow's client side: client_is_dst (0 or 1) becomes the client-is-destination
 * mark and the side is marked confirmed. */
NV_API void nv_flow_confirm_client_direction(struct nv_flow *flow, int client_is_dst);

/* ---- Verdict publication ---- */

/* Stores the verdict's kind, key and digest in the flow and fires flow_verdict; returns the
 * number of flow_verdict routes. */
NV_API uint32_t nv_runtime_flow_verdict_publish(struct nv_flow *flow, const nv_flow_verdict *verdict);
/* Set where nothing else acts on verdicts (the capture path): verdicts no listener took count. */
NV_API void nv_event_set_verdicts_need_enforcer(int value);
NV_API uint64_t nv_event_unenforced_verdicts_total(void);
/* Writes the unenforced-verdict warning once per process when any were counted. */
NV_API void nv_event_report_unenforced_verdicts(void);

NV_EXTERN_C_END

#endif
