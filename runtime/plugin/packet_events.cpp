/*
 * Per-packet events: a snapshot of the flow's protocol facts before the packet, compared with
 * the same facts after it, so each protocol event fires once, on the packet that changed what
 * it reports.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv/nv_event.h"
#include "nv/nv_flow.h"
#include "nv/nv_packet.h"
#include "nv/nv_plugin_runtime.h"
#include "plugin/field_store.h"

namespace {

/* Field ids (FNV-1a of the field names) under which the protocol plug-ins publish. */
constexpr uint32_t kHttpRequestField = 0x32040C1A;
constexpr uint32_t kHttpStatusField = 0x1F2D138D;
constexpr uint32_t kSshBannerField = 0xB5270BE3;
constexpr uint32_t kSshBannerFallbackField = 0x67943EF7;
constexpr uint32_t kTlsCertificateField = 0x5D58EB5E;
constexpr uint32_t kTlsCertificateByteField = 0x0AAB5901;
constexpr uint32_t kDnsResponseByteField = 0xE2CB03A5;

bool is_tls(uint16_t app) {
    switch (app) {
    case 11:
    case 14:
    case 30:
    case 31:
    case 32:
    case 33:
    case 50:
    case 51:
    case 52: return true;
    default: return false;
    }
}
bool is_http(uint16_t app) { return app == 10 || (app >= 20 && app <= 23); }
bool is_dns(uint16_t app) { return app == 12; }
bool is_quic(uint16_t app) { return app == 13 || (app >= 40 && app <= 43); }
bool is_ssh(uint16_t app) { return app == 16; }

bool listened(uint32_t id) { return nv_event_listener_count(id) > 0; }

void capture_snapshot(const nv_flow *flow, bool details, nv_event_snapshot *snapshot) {
    std::memset(snapshot, 0, sizeof *snapshot);
    snapshot->classified = (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0 ? 1 : 0;
    snapshot->base_app = flow->base_app;
    if (!details) return;
    snapshot->hostname_write_seq = flow->hostname_write_seq;
    const uint16_t base = flow->base_app;
    if (is_tls(base)) {
        if (listened(NV_EVENT_TLS_CERTIFICATE)) {
            field_store_read_text(flow, kTlsCertificateField, snapshot->tls_certificate,
                                  sizeof snapshot->tls_certificate);
            snapshot->tls_certificate_byte = field_store_read_u8(flow, kTlsCertificateByteField);
        }
    } else if (is_http(base)) {
        if (listened(NV_EVENT_HTTP_REQUEST))
            field_store_read_text(flow, kHttpRequestField, snapshot->http_request, sizeof snapshot->http_request);
        if (listened(NV_EVENT_HTTP_RESPONSE)) snapshot->http_status = field_store_read_u16(flow, kHttpStatusField);
    } else if (is_dns(base)) {
        if (listened(NV_EVENT_DNS_RESPONSE))
            snapshot->dns_response_byte = field_store_read_u8(flow, kDnsResponseByteField);
    } else if (is_ssh(base)) {
        if (listened(NV_EVENT_SSH_BANNER)) {
            field_store_read_text(flow, kSshBannerField, snapshot->ssh_banner, sizeof snapshot->ssh_banner);
            if (snapshot->ssh_banner[0] == '\0')
                field_store_read_text(flow, kSshBannerFallbackField, snapshot->ssh_banner, sizeof snapshot->ssh_banner);
        }
    }
}

void fire_protocol_events(nv_flow *flow, uint8_t direction, const nv_event_snapshot &before,
                          const nv_event_snapshot &after) {
    const bool hostname_changed = before.hostname_write_seq != after.hostname_write_seq;
    const bool has_hostname = flow->hostname[0] != '\0';
    const char *hostname = flow->hostname;

    if (listened(NV_EVENT_TLS_SNI) && is_tls(after.base_app) && (!is_tls(before.base_app) || hostname_changed) &&
        has_hostname)
        nv_event_fire(NV_EVENT_TLS_SNI, flow, direction, hostname);

    if (listened(NV_EVENT_TLS_CERTIFICATE) && after.tls_certificate_byte != 0 && is_tls(after.base_app) &&
        (!is_tls(before.base_app) || before.tls_certificate_byte != after.tls_certificate_byte ||
         std::strcmp(before.tls_certificate, after.tls_certificate) != 0)) {
        nv_event_tls_certificate payload{};
        payload.certificate = after.tls_certificate[0] != '\0' ? after.tls_certificate : nullptr;
        payload.certificate_byte = after.tls_certificate_byte;
        nv_event_fire(NV_EVENT_TLS_CERTIFICATE, flow, direction, &payload);
    }

    if (listened(NV_EVENT_HTTP_REQUEST) && after.http_request[0] != '\0' && is_http(after.base_app) &&
        (!is_http(before.base_app) || std::strcmp(before.http_request, after.http_request) != 0))
        nv_event_fire(NV_EVENT_HTTP_REQUEST, flow, direction, after.http_request);

    if (listened(NV_EVENT_HTTP_RESPONSE) && after.http_status != 0 && is_http(after.base_app) &&
        (!is_http(before.base_app) || before.http_status != after.http_status)) {
        nv_event_http_response payload{};
        payload.status = after.http_status;
        nv_event_fire(NV_EVENT_HTTP_RESPONSE, flow, direction, &payload);
    }

    if (listened(NV_EVENT_DNS_QUERY) && is_dns(after.base_app) && (!is_dns(before.base_app) || hostname_changed) &&
        has_hostname)
        nv_event_fire(NV_EVENT_DNS_QUERY, flow, direction, hostname);

    if (listened(NV_EVENT_DNS_RESPONSE) && after.dns_response_byte != 0 && is_dns(after.base_app) &&
        (!is_dns(before.base_app) || before.dns_response_byte != after.dns_response_byte || hostname_changed)) {
        nv_event_dns_response payload{};
        payload.hostname = has_hostname ? hostname : nullptr;
        payload.response_byte = after.dns_response_byte;
        nv_event_fire(NV_EVENT_DNS_RESPONSE, flow, direction, &payload);
    }

    if (listened(NV_EVENT_QUIC_SNI) && is_quic(after.base_app) && (!is_quic(before.base_app) || hostname_changed) &&
        has_hostname)
        nv_event_fire(NV_EVENT_QUIC_SNI, flow, direction, hostname);

    if (listened(NV_EVENT_SSH_BANNER) && after.ssh_banner[0] != '\0' && is_ssh(after.base_app) &&
        (!is_ssh(before.base_app) || std::strcmp(before.ssh_banner, after.ssh_banner) != 0))
        nv_event_fire(NV_EVENT_SSH_BANNER, flow, direction, after.ssh_banner);
}

} /* namespace */

void nv_event_packet_begin(nv_event_packet *state, nv_flow *flow, int flow_is_new) {
    if (!nv_plugin_runtime_reader_is_active()) {
        /* Listener counts are only stable inside a reader section; a caller outside one has
         * broken the packet path's contract, so stop before acting on a stale image. */
        std::fputs("nv-dpi packet event snapshot acquired outside a registered reader\n", stderr);
        std::abort();
    }
    if (state == nullptr) return;
    bool protocol = false;
    for (uint32_t id = NV_EVENT_TLS_SNI; id <= NV_EVENT_SSH_BANNER && !protocol; id++) protocol = listened(id);
    state->fire_flow_new = listened(NV_EVENT_FLOW_NEW) && flow_is_new != 0 ? 1 : 0;
    state->subscriber_listeners = listened(NV_EVENT_SUBSCRIBER_ENRICHED) ? 1 : 0;
    state->classified_listeners = listened(NV_EVENT_FLOW_CLASSIFIED) ? 1 : 0;
    state->protocol_listeners = protocol ? 1 : 0;
    state->snapshot_taken = 0;
    std::memset(&state->before, 0, sizeof state->before);
    if (flow != nullptr && (state->classified_listeners || state->protocol_listeners)) {
        capture_snapshot(flow, protocol, &state->before);
        state->snapshot_taken = 1;
    }
}

void nv_event_packet_finish(nv_event_packet *state, nv_flow *flow, uint8_t direction, int subscriber_enriched) {
    if (state == nullptr || flow == nullptr) return;
    if (state->fire_flow_new) nv_event_fire(NV_EVENT_FLOW_NEW, flow, direction, nullptr);
    if (subscriber_enriched != 0 && state->subscriber_listeners)
        nv_event_fire(NV_EVENT_SUBSCRIBER_ENRICHED, flow, direction, nullptr);
    if (!state->snapshot_taken) return;
    nv_event_snapshot after;
    capture_snapshot(flow, state->protocol_listeners != 0, &after);
    if (state->protocol_listeners) fire_protocol_events(flow, direction, state->before, after);
    if (state->classified_listeners && state->before.classified == 0 && after.classified == 1)
        nv_event_fire(NV_EVENT_FLOW_CLASSIFIED, flow, direction, nullptr);
}
