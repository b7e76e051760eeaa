/*
 * GET /v1/live/flows/{instance_id}: the flow's JSON, up to 512 KiB, escaped into one string of
 * the envelope and sent in chunks of at most 256 KiB as the connection drains.
 */
#include <cerrno>
#include <cstring>
#include <new>

#include "api/api_envelope.h"
#include "api/live/live_job.h"
#include "api/live/live_render.h"

namespace {

constexpr char kClosing[] = "\"}}";
constexpr size_t kClosingBytes = 3;

/* Writes the next piece; true when the answer is over (finished or aborted). */
bool detail_pump(nv_api_live_job *job)
{
    nv_api_live_writer out{job->out, NV_API_LIVE_DETAIL_CHUNK_BYTES, 0};
    if (!job->head_written) {
        if (nv_api_live_json_detail_head(&out, nv_api_request_id(job->request), nv_api_engine_instance(),
                                         job->session_id, job->instance_id, job->generation) != 0) {
            nv_api_chunked_abort(&job->chunked);
            return true;
        }
        job->head_written = true;
    }
    size_t consumed = 0;
    nv_api_live_json_escape_part(&out, job->flow_json + job->read_position, job->flow_length - job->read_position,
                                 &consumed);
    job->read_position += consumed;
    bool closing = job->read_position == job->flow_length && out.capacity - out.length >= kClosingBytes;
    if (closing) {
        memcpy(out.bytes + out.length, kClosing, kClosingBytes);
        out.length += kClosingBytes;
    }
    if (nv_api_chunked_write(&job->chunked, out.bytes, out.length) != 0) {
        nv_api_chunked_abort(&job->chunked);
        return true;
    }
    if (!closing) return false;
    nv_api_chunked_finish(&job->chunked);
    return true;
}

void detail_writable(nv_api_chunked *, void *argument)
{
    auto *job = static_cast<nv_api_live_job *>(argument);
    if (!job->streaming || !detail_pump(job)) return;
    job->streaming = false;
    nv_api_live_job_free(job);
}

} // namespace

void nv_api_live_detail_done(nv_api_live_job *job, const unsigned char *answer, size_t length)
{
    nv_api_live_flow_detail detail;
    if (!answer || nv_api_live_decode_flow_detail(answer, length, job->status, &detail) != 0) {
        nv_api_respond_error(job->request, "internal_error", "the Live module answered malformed data", nullptr);
        return;
    }
    if (detail.status != 0) return nv_api_live_respond_module(job->request, detail.status);
    const char *json = detail.json;
    if (!nv_api_live_json_utf8(json, detail.json_length)) {
        nv_api_respond_error(job->request, "internal_error", "the Live module answered malformed data", nullptr);
        return;
    }
    if (!nv_api_request_active(job->request)) return;
    job->flow_json = new (std::nothrow) char[detail.json_length ? detail.json_length : 1];
    job->out = new (std::nothrow) char[NV_API_LIVE_DETAIL_CHUNK_BYTES];
    if (!job->flow_json || !job->out) {
        nv_api_respond_error(job->request, "internal_error", "out of memory", nullptr);
        return;
    }
    memcpy(job->flow_json, json, detail.json_length);
    job->flow_length = detail.json_length;
    nv_api_chunked_hooks hooks{detail_writable};
    if (!nv_api_chunked_start(&job->chunked, job->request, "application/json", NV_API_LIVE_DETAIL_CAP, &hooks, job))
        return;
    job->streaming = !detail_pump(job);
}
