#include "api/api_chunked.h"

#include <cerrno>

namespace {

void chunked_drained(nv_api_request *, void *context)
{
    auto *chunked = static_cast<nv_api_chunked *>(context);
    if (chunked->hooks.drained) chunked->hooks.drained(chunked, chunked->argument);
}

bool open(const nv_api_chunked *chunked) { return chunked && chunked->request && nv_api_stream_open(chunked->request); }

} // namespace

bool nv_api_chunked_start(nv_api_chunked *chunked, nv_api_request *request, const char *content_type,
                          uint32_t cap, const nv_api_chunked_hooks *hooks, void *argument)
{
    static const nv_api_stream_hooks stream_hooks{chunked_drained, nullptr, nullptr};
    chunked->request = request;
    chunked->hooks = hooks ? *hooks : nv_api_chunked_hooks{};
    chunked->argument = argument;
    chunked->cap = cap;
    chunked->written = 0;
    if (cap < 1 || cap > NV_API_CHUNKED_MAX_CAP) {
        nv_api_respond_error(request, "internal_error", "invalid body cap", nullptr);
        return false;
    }
    if (!nv_api_respond_stream(request, 200, content_type, 0, &stream_hooks, chunked)) return false;
    if (!nv_api_stream_unit_begin(request)) {
        nv_api_stream_abort(request);
        return false;
    }
    return true;
}

int nv_api_chunked_write(nv_api_chunked *chunked, const void *data, size_t length)
{
    if (!open(chunked)) return ENOTCONN;
    if (!data || length == 0) return EINVAL;
    if (length > chunked->cap - chunked->written) return EMSGSIZE;
    nv_api_chunk chunk{data, length};
    int rc = nv_api_stream_write(chunked->request, &chunk, 1);
    if (rc == 0) chunked->written += length;
    return rc;
}

int nv_api_chunked_finish(nv_api_chunked *chunked)
{
    if (!open(chunked)) return ENOTCONN;
    nv_api_stream_end(chunked->request);
    return 0;
}

void nv_api_chunked_abort(nv_api_chunked *chunked)
{
    if (open(chunked)) nv_api_stream_abort(chunked->request);
}
