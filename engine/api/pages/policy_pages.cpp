/* NVPQ requests and NVPR answers of the policy services. */
#include <cerrno>
#include <cstring>

#include "api/pages/page_bytes.h"
#include "api/pages/service_pages.h"

namespace {

constexpr size_t kHeader = 16, kStatusBody = 236, kTransactionBody = 340;

const char *const kResults[] = {"ok", "duplicate", "invalid_argument", "too_large", "digest_mismatch",
                                "revision_conflict", "already_active", "idempotency_conflict", "invalid_policy",
                                "activation_rejected", "not_activated", "no_predecessor", "busy",
                                "recovery_required", "unavailable", "not_found", "state", "internal"};

/* A hexadecimal field that is present exactly when `present` says (or optional when -1). */
bool hex_as(const uint8_t *p, size_t n, int present)
{
    int state = page_hex_field(p, n);
    if (state == PAGE_FIELD_BAD) return false;
    return present < 0 || state == present;
}

bool status_body(const uint8_t *b, nv_api_policy_status *s)
{
    uint8_t flags = b[1];
    bool etag = flags & 1, digest = flags & 2, bundle = flags & 4, bound = flags & 8, pending = flags & 16;
    s->publication = b[0];
    s->flags = flags;
    s->pending_state = b[2];
    s->bundle_generation = page_u32(b + 4);
    if (b[0] > 4 || (flags & ~0x1Fu) || b[3] > 63) return false;
    if (pending ? b[2] < 1 || b[2] > 6 : b[2] != 0) return false;
    if (!bundle && (s->bundle_generation != 0 || bound)) return false;
    if (!hex_as(b + 8, 32, etag) || !hex_as(b + 40, 16, 1) || !hex_as(b + 56, 64, digest) || !hex_as(b + 120, 16, bundle))
        return false;
    int txid = page_uuid_field(b + 136);
    if (txid == PAGE_FIELD_BAD || txid != int(pending) || !page_reason_field(b + 172, 64, b[3])) return false;
    page_copy_field(s->etag, b + 8, 32);
    page_copy_field(s->revision, b + 40, 16);
    page_copy_field(s->artefact_sha256, b + 56, 64);
    page_copy_field(s->bundle_id, b + 120, 16);
    page_copy_field(s->pending_transaction, b + 136, 36);
    memcpy(s->reason, b + 172, b[3]);
    s->reason[b[3]] = '\0';
    return true;
}

bool transaction_body(const uint8_t *b, nv_api_policy_transaction *t)
{
    t->operation = b[0];
    t->state = b[1];
    t->flags = b[2];
    t->error = b[3];
    t->poll_hint_ms = page_u32(b + 4);
    t->artefact_bytes = page_u64(b + 8);
    t->elapsed_ms = page_u64(b + 16);
    t->bundle_generation = page_u32(b + 24);
    bool done = b[2] & 1, generation = b[2] & 2;
    if (b[0] < 1 || b[0] > 2 || b[1] < 1 || b[1] > 6 || (b[2] & ~3u) || b[3] > NV_API_POLICY_RESULT_MAX || b[28] > 63)
        return false;
    if (!generation && t->bundle_generation != 0) return false;
    if (!page_zero(b + 29, 3) || page_uuid_field(b + 32) != PAGE_FIELD_PRESENT) return false;
    if (!hex_as(b + 68, 64, -1) || !hex_as(b + 132, 32, -1) || !hex_as(b + 164, 32, -1)) return false;
    for (size_t at = 196; at < 260; at += 16)
        if (!hex_as(b + at, 16, -1)) return false;
    if (!hex_as(b + 260, 16, generation) || !page_reason_field(b + 276, 64, b[28])) return false;
    /* done exactly in the final states; an error only on a failed final state */
    if (done != (b[1] >= 3)) return false;
    if ((!done || b[1] == 3) && b[3] != 0) return false;
    if (done && b[1] >= 4 && b[3] < 2) return false;
    page_copy_field(t->transaction_id, b + 32, 36);
    page_copy_field(t->artefact_sha256, b + 68, 64);
    page_copy_field(t->expected_etag, b + 132, 32);
    page_copy_field(t->result_etag, b + 164, 32);
    page_copy_field(t->expected_revision, b + 196, 16);
    page_copy_field(t->target_revision, b + 212, 16);
    page_copy_field(t->observed_revision, b + 228, 16);
    page_copy_field(t->actual_revision, b + 244, 16);
    page_copy_field(t->bundle_id, b + 260, 16);
    memcpy(t->reason, b + 276, b[28]);
    t->reason[b[28]] = '\0';
    return true;
}

bool accepted(const nv_api_policy_answer &a, int asked, int operation, const char *txid)
{
    bool same_id = a.body_kind == NV_API_POLICY_BODY_TRANSACTION && txid &&
                   strcmp(a.transaction.transaction_id, txid) == 0;
    switch (asked) {
    case NV_API_POLICY_ASKED_STATUS:
        return a.result == 0 ? a.body_kind == NV_API_POLICY_BODY_STATUS : a.body_kind == NV_API_POLICY_BODY_NONE;
    case NV_API_POLICY_ASKED_TRANSACTION:
        if (a.result == 0) return same_id;
        return a.result >= 2 && a.body_kind == NV_API_POLICY_BODY_NONE;
    case NV_API_POLICY_ASKED_COMMAND:
        if (a.result <= 1) return same_id && a.transaction.operation == operation;
        return a.body_kind == NV_API_POLICY_BODY_NONE || same_id;
    default: return false;
    }
}

} // namespace

const char *nv_api_policy_result_name(uint32_t result)
{
    return result <= NV_API_POLICY_RESULT_MAX ? kResults[result] : nullptr;
}

int nv_api_policy_request_encode(const nv_api_policy_request *req, uint8_t *out, size_t size)
{
    if (!req || !out || req->kind < NV_API_POLICY_READ || req->kind > NV_API_POLICY_POLL) return -EINVAL;
    bool command = req->kind == NV_API_POLICY_COMMAND;
    if (req->transaction_id ? !page_uuid_text(req->transaction_id) : req->kind != NV_API_POLICY_READ) return -EINVAL;
    if (req->expected_etag && (!command || !page_hex_text(req->expected_etag, 32))) return -EINVAL;
    if (req->artefact_length && (!command || !req->artefact || req->artefact_length > NV_API_POLICY_ARTEFACT_MAX))
        return -EINVAL;
    if (req->final_poll && req->kind != NV_API_POLICY_POLL) return -EINVAL;
    if (size < NV_API_POLICY_REQUEST_HEADER + req->artefact_length) return -EINVAL;
    memset(out, 0, NV_API_POLICY_REQUEST_HEADER);
    memcpy(out, "NVPQ", 4);
    out[4] = 1;
    out[6] = uint8_t(req->kind);
    out[7] = req->final_poll ? 1 : 0;
    if (req->transaction_id) memcpy(out + 8, req->transaction_id, 36);
    if (req->expected_etag) memcpy(out + 44, req->expected_etag, 32);
    page_put32(out + 76, uint32_t(req->artefact_length));
    if (req->artefact_length) memcpy(out + NV_API_POLICY_REQUEST_HEADER, req->artefact, req->artefact_length);
    return int(NV_API_POLICY_REQUEST_HEADER + req->artefact_length);
}

int nv_api_policy_answer_check(int32_t status, const uint8_t *page, size_t length, int asked, int operation,
                               const char *txid, nv_api_policy_answer *out)
{
    if (!page || !out) return -EINVAL;
    const int bad = -EBADMSG;
    if (status < 0 || status > NV_API_POLICY_RESULT_MAX || length < kHeader || length > NV_API_POLICY_ANSWER_MAX)
        return bad;
    if (!page_magic(page, "NVPR") || page_u16(page + 4) != 1 || page[6] > 2 || page[7] != 0 || !page_zero(page + 12, 4))
        return bad;
    size_t message = page_u16(page + 8), body = page_u16(page + 10);
    const size_t body_for_kind[] = {0, kStatusBody, kTransactionBody};
    if (message > 191 || body != body_for_kind[page[6]] || length != kHeader + message + body) return bad;
    for (size_t i = 0; i < message; ++i)
        if (page[kHeader + i] < 32 || page[kHeader + i] > 126) return bad;
    nv_api_policy_answer a{};
    a.result = uint32_t(status);
    memcpy(a.message, page + kHeader, message);
    a.body_kind = page[6];
    const uint8_t *b = page + kHeader + message;
    if (a.body_kind == NV_API_POLICY_BODY_STATUS && !status_body(b, &a.status)) return bad;
    if (a.body_kind == NV_API_POLICY_BODY_TRANSACTION && !transaction_body(b, &a.transaction)) return bad;
    if (!accepted(a, asked, operation, txid)) return bad;
    *out = a;
    return 0;
}
