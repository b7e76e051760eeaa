/*
 * Flow records over NATS: the protocol-buffers payload of wire schema 1 that the "nats" back end
 * publishes, and the hooks tests use to watch and steer its connection link.
 */
#ifndef NV_FLOWLOG_NATS_H
#define NV_FLOWLOG_NATS_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"
#include "nv_flowlog_record.h"

NV_EXTERN_C_BEGIN

typedef struct __natsOptions natsOptions;
struct nv_flowlog_backend;

/* The back end's payload bound. */
#define NV_FLOWLOG_NATS_PAYLOAD_MAX 65536

/* Encodes one record as a FlowLogMessage of wire schema 1 into out (capacity bytes). source_id
 * and message_id are terminated, non-empty texts. 0 with *out_length set, or -2 with
 * *out_length 0 (bad argument, a text without terminator, an invalid field, or too small). */
NV_API int nv_flowlog_protobuf_v1_encode(const nv_flowlog_record *record, const nv_flowlog_names *names,
                                         const char *source_id, const char *message_id, uint8_t *out, size_t capacity,
                                         size_t *out_length);

/* Process-wide counts of live links and of running connector threads. */
NV_API int nv_flowlog_nats_test_live_links(void);
NV_API int nv_flowlog_nats_test_live_connect_threads(void);
/* The known (announced) servers of a nats back end's link, URLs joined by single spaces into
 * buf; returns their number (-1 when the back end is not a nats back end). */
NV_API int nv_flowlog_nats_test_known_servers(const struct nv_flowlog_backend *backend, char *buf, size_t size);
/* Ping interval of later connections; below 1 restores the default of 60000 ms. */
NV_API void nv_flowlog_nats_set_test_ping_interval_ms(int64_t ms);
/* The link's connection options: no automatic reconnect, the write deadline, the ping interval,
 * at most 2 pings outstanding. A NATS status (0 on success). */
NV_API int nv_flowlog_nats_set_link_options(natsOptions *options, int64_t write_deadline_ms, int64_t ping_interval_ms);
/* One back-off step: reconnect_wait_ms after 0, else double, capped at the larger of
 * reconnect_wait_ms and 10000. */
NV_API uint32_t nv_flowlog_nats_next_backoff_ms(uint32_t previous, uint32_t reconnect_wait_ms);

NV_EXTERN_C_END

#endif
