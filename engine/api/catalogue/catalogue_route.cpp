/* GET /v1/catalogue: one page of the plug-in's catalogue per request, fetched in a call job,
 * checked whole, rendered, and continued through a signed cursor. */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include <time.h>

#include "api/api_envelope.h"
#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/catalogue/catalogue_internal.h"
#include "api/pages/service_call.h"
#include "api/route_families.h"
#include "nv/nv_errno.h"

namespace {

constexpr uint32_t kDefaultLimit = 200;
/* The answer page fills the first MiB of the job's output; the rendered items, with their
 * terminating NUL, the second. */
constexpr size_t kPageArea = 1024u * 1024u, kItemsArea = 1048575u + 1u;

nv_api_route_binding g_binding;

enum { NOT_RUN, NO_BACKEND_ID, DEADLINE_PASSED, CALLED };

struct catalogue_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    uint32_t limit;
    bool continuation;
    nv_api_catalogue_position position;
    char backend_id[37];
    int outcome;
    nv_api_service_outcome call;
};

const char *const kFaults[] = {
    nullptr,
    "the catalogue page has an invalid length",
    "the catalogue page format is unknown",
    "the catalogue page has unknown flags",
    "the catalogue page has nonzero reserved bytes",
    "the catalogue page length disagrees with its items",
    "the catalogue page has no bundle memory",
    "the catalogue page has an invalid bundle build date",
    "the catalogue page has an invalid bundle builder_id",
    "the catalogue page names unknown metadata",
    "the catalogue page holds more items than requested",
    "the catalogue page continuation is invalid",
    "the catalogue page exceeds its byte budget",
    "a catalogue item leaves the page",
    "a catalogue item has an unknown origin or state",
    "a catalogue item has metadata the page does not declare",
    "catalogue items are out of order",
    "a catalogue item has no byte estimate",
    "a catalogue item record is malformed",
    "the catalogue page has trailing bytes",
    "the catalogue page byte estimate is inconsistent",
    "the catalogue page continuation does not name its last item",
};

const char *const kMetadataNames[] = {"vendor", "country", "description", "homepage",
                                      "image_url", "tags", "icon", "vendor_icon"};

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

bool backend_id_valid(const nv_api_route_binding &b)
{
    return b.backend_id_state == 1 && strnlen(b.backend_id, sizeof b.backend_id) == 36;
}

int work(nv_api_job *job, void *argument)
{
    auto *c = static_cast<catalogue_job *>(argument);
    if (job->step == NV_API_STEP_STOP || !job->output) return 0;
    if (!backend_id_valid(g_binding)) {
        c->outcome = NO_BACKEND_ID;
        return 0;
    }
    memcpy(c->backend_id, g_binding.backend_id, sizeof c->backend_id);
    if (job->run_deadline <= job->now) {
        c->outcome = DEADLINE_PASSED;
        return 0;
    }
    uint64_t remaining_ms = job->run_deadline - job->now;
    nv_api_catalogue_request request{};
    request.deadline_ns = monotonic_ns() + remaining_ms * 1000000u;
    request.limit = c->limit;
    request.continuation = c->continuation;
    if (c->continuation) {
        request.after_id = c->position.id;
        request.after_origin = c->position.origin;
        memcpy(request.identity, c->position.identity, sizeof request.identity);
    }
    uint8_t page[NV_API_CATALOGUE_REQUEST_BYTES];
    if (nv_api_catalogue_request_encode(&request, page) != 0) return 0;
    c->call = nv_api_service_call(g_binding.telemetry, "signatures.catalogue.page", page, sizeof page, job->output,
                                  kPageArea);
    c->outcome = CALLED;
    return 0;
}

void hex64(char out[17], uint64_t v) { snprintf(out, 17, "%016" PRIx64, v); }

uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

/* The answer object around the rendered items; null when out of memory. */
cJSON *assemble(const catalogue_job &c, const nv_api_catalogue_page &page, const char *items, const char *cursor)
{
    const uint8_t *id = page.identity;
    char bundle[17], revision[17], version[24], generation[48];
    hex64(bundle, le64(id + 8));
    hex64(revision, le64(id + 16));
    snprintf(version, sizeof version, "%u.%u.%u", page.build_year, page.build_month, page.build_day);
    uint32_t b = uint32_t(id[24]) | uint32_t(id[25]) << 8 | uint32_t(id[26]) << 16 | uint32_t(id[27]) << 24;
    uint32_t part_c = uint32_t(id[28]) | uint32_t(id[29]) << 8 | uint32_t(id[30]) << 16 | uint32_t(id[31]) << 24;
    snprintf(generation, sizeof generation, "%" PRIu64 ".%u.%u", le64(id), b, part_c);
    const char *instance = nv_api_engine_instance();

    cJSON *o = cJSON_CreateObject();
    cJSON *memory = nullptr, *names = nullptr;
    bool ok = o && cJSON_AddNumberToObject(o, "schema_version", 1) &&
              cJSON_AddStringToObject(o, "backend_id", c.backend_id) &&
              (instance ? cJSON_AddStringToObject(o, "engine_instance", instance)
                        : cJSON_AddNullToObject(o, "engine_instance")) &&
              cJSON_AddStringToObject(o, "bundle_id", bundle) && cJSON_AddStringToObject(o, "bundle_version", version) &&
              cJSON_AddStringToObject(o, "bundle_builder", page.builder) &&
              (memory = cJSON_AddObjectToObject(o, "bundle_memory")) &&
              nv_api_json_add_u64(memory, "mapped_bytes", page.mapped_bytes) &&
              nv_api_json_add_u64(memory, "arena_bytes", page.arena_bytes) &&
              cJSON_AddStringToObject(o, "revision", revision) && cJSON_AddStringToObject(o, "generation", generation) &&
              cJSON_AddRawToObject(o, "items", items) &&
              (cursor ? cJSON_AddStringToObject(o, "next_cursor", cursor) : cJSON_AddNullToObject(o, "next_cursor")) &&
              (names = cJSON_AddArrayToObject(o, "available_metadata"));
    for (uint32_t bit = 0; ok && bit < 8; ++bit) {
        if (!(page.metadata_mask & (1u << bit))) continue;
        cJSON *name = cJSON_CreateString(kMetadataNames[bit]);
        ok = name && cJSON_AddItemToArray(names, name);
    }
    if (ok) return o;
    cJSON_Delete(o);
    return nullptr;
}

void internal(nv_api_request *request, const char *message)
{
    nv_api_respond_error(request, "internal_error", message, nullptr);
}

void answer_page(nv_api_request *request, const catalogue_job &c, uint8_t *output)
{
    nv_api_catalogue_request asked{};
    asked.limit = c.limit;
    asked.continuation = c.continuation;
    asked.after_id = c.position.id;
    asked.after_origin = c.position.origin;
    nv_api_catalogue_page page;
    int fault = NV_API_CATALOGUE_BAD_LENGTH;
    size_t length = c.call.length;
    if (nv_api_catalogue_page_check_fault(output, length, &asked, &page, &fault) != 0)
        return internal(request, kFaults[fault]);
    if (c.continuation && memcmp(page.identity, c.position.identity, sizeof page.identity) != 0)
        return internal(request, "the catalogue page identity differs from the requested one");
    char *items = reinterpret_cast<char *>(output) + kPageArea;
    size_t rendered = 0;
    int rc = nv_api_catalogue_render_items(&page, items, kItemsArea, &rendered);
    if (rc == NV_API_ITEMS_OVER_ESTIMATE) return internal(request, "a catalogue item exceeds its byte estimate");
    if (rc != 0) return internal(request, "the catalogue items exceed their buffer");
    char cursor[NV_API_CURSOR_TEXT + 1];
    if (page.more) {
        nv_api_catalogue_position next{};
        memcpy(next.identity, page.identity, sizeof next.identity);
        next.id = page.last_id;
        next.origin = page.last_origin;
        if (!nv_api_cursor_issue(&next, nv_api_engine_instance(), cursor))
            return internal(request, "the next cursor could not be created");
    }
    cJSON *data = assemble(c, page, items, page.more ? cursor : nullptr);
    if (!data) return internal(request, "the catalogue page could not be assembled");
    nv_api_respond_json(request, 200, data);
    cJSON_Delete(data);
}

void answer_status(nv_api_request *request, int32_t status)
{
    switch (status) {
    case 2: {
        nv_api_failure f{"capability_unavailable", "no coherent signature bundle and policy are active",
                         "catalogue_unavailable"};
        nv_api_respond_failure(request, &f);
        return;
    }
    case 3: nv_api_respond_error(request, "busy", "the catalogue reader is in use", nullptr); return;
    case 4:
        nv_api_respond_error(request, "stale_catalogue",
                             "the catalogue changed since this cursor was issued; restart from the first page", nullptr);
        return;
    case 5:
        nv_api_respond_error(request, "response_too_large", "a single catalogue item exceeds the response size limit",
                             nullptr);
        return;
    case 6: nv_api_respond_error(request, "deadline_exceeded", "the catalogue copy did not finish in time", nullptr); return;
    default: internal(request, "the catalogue service failed");
    }
}

void answer(nv_api_request *request, const catalogue_job &c, uint8_t *output)
{
    switch (c.outcome) {
    case NOT_RUN: return internal(request, "the catalogue query did not run");
    case DEADLINE_PASSED:
        nv_api_respond_error(request, "deadline_exceeded", "the catalogue query did not finish in time", nullptr);
        return;
    case NO_BACKEND_ID: {
        nv_api_failure f{"capability_unavailable", "the engine has no installed backend_id, which scopes the catalogue",
                         "backend_id_unavailable"};
        nv_api_respond_failure(request, &f);
        return;
    }
    default: break;
    }
    if (c.call.result != 0) {
        const char *message = c.call.result == -NV_ENOENT   ? "no loaded module provides the catalogue"
                              : c.call.result == -NV_EAGAIN ? "the catalogue owner is not enabled or the engine is not "
                                                              "accepting control calls"
                                                            : "the catalogue service could not be called";
        nv_api_failure f = nv_api_service_failure(c.call.result, message);
        nv_api_respond_failure(request, &f);
        return;
    }
    if (c.call.status != 0) return answer_status(request, c.call.status);
    answer_page(request, c, output);
}

void complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *c = static_cast<catalogue_job *>(argument);
    if (api && nv_api_request_active(c->request)) {
        nv_api_request *request = c->request;
        switch (result->status) {
        case NV_API_JOB_OK: answer(request, *c, static_cast<uint8_t *>(result->output)); break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(request, "capability_unavailable", "the API is stopping", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(request, "busy", "no catalogue scratch memory is available", nullptr);
            break;
        default:
            nv_api_respond_error(request, "deadline_exceeded", "the catalogue query did not finish in time", nullptr);
        }
    }
    nv_api_request_release(c->request);
    delete c;
}

void cancel(nv_api_request *, void *argument)
{
    auto *c = static_cast<catalogue_job *>(argument);
    nv_api_executor_cancel(c->executor, c->id);
}

/* One to three digits without a leading zero, 1..500. */
bool parse_limit(const char *text, uint32_t *out)
{
    if (!text) {
        *out = kDefaultLimit;
        return true;
    }
    size_t n = strlen(text);
    if (n < 1 || n > 3 || text[0] == '0') return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + uint32_t(text[i] - '0');
    }
    if (v > NV_API_CATALOGUE_LIMIT_MAX) return false;
    *out = v;
    return true;
}

/* The cursor's position, or false after answering why it is refused. */
bool read_cursor(nv_api_request *request, const char *text, nv_api_catalogue_position *position)
{
    static const char *const kInvalid[] = {
        nullptr,
        "the cursor is not a catalogue cursor",
        nullptr,
        "the cursor was altered or issued by another engine instance",
        "the cursor version is not supported",
        "the cursor belongs to another engine instance",
        "the cursor position is invalid",
    };
    int rc = nv_api_cursor_check(text, nv_api_engine_instance(), position);
    if (rc == NV_API_CURSOR_OK) return true;
    if (rc == NV_API_CURSOR_UNVERIFIABLE) nv_api_service_refuse(request, "internal_error", "the cursor could not be verified");
    else nv_api_service_refuse(request, "invalid_cursor", kInvalid[rc]);
    return false;
}

void catalogue_handler(nv_api_request *request, void *)
{
    uint32_t limit;
    if (!parse_limit(nv_api_request_query(request, "limit"), &limit))
        return nv_api_service_refuse(request, "invalid_request", "limit must be a decimal integer from 1 to 500");
    const char *cursor = nv_api_request_query(request, "cursor");
    nv_api_catalogue_position position{};
    if (cursor && !read_cursor(request, cursor, &position)) return;
    nv_api_executor *executor = g_binding.executor();
    if (!executor) return nv_api_service_refuse(request, "capability_unavailable", "the API executor is not running");
    auto *c = new (std::nothrow) catalogue_job{};
    if (!c) return nv_api_service_refuse(request, "internal_error", "out of memory");
    c->request = request;
    c->executor = executor;
    c->limit = limit;
    c->continuation = cursor != nullptr;
    c->position = position;
    c->outcome = NOT_RUN;
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 1, work, complete, c};
    int rc = nv_api_executor_submit(executor, &spec, &c->id);
    if (rc != 0) {
        delete c;
        if (rc == EBUSY) return nv_api_service_refuse(request, "busy", "the catalogue query capacity is in use");
        if (rc == ESHUTDOWN) return nv_api_service_refuse(request, "capability_unavailable", "the API is stopping");
        return nv_api_service_refuse(request, "internal_error", "the catalogue query could not be queued");
    }
    nv_api_request_hooks hooks{nullptr, cancel};
    nv_api_request_set_hooks(request, &hooks, c);
}

} // namespace

int nv_api_catalogue_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->executor) return EINVAL;
    if (nv_api_cursor_key_init() != 0) return EIO;
    g_binding = *binding;
    static const char *const kQuery[] = {"limit", "cursor", nullptr};
    nv_api_route route{NV_API_GET, "/v1/catalogue", NV_API_BODY_NONE, 0, kQuery, 2000, catalogue_handler, nullptr};
    return nv_api_route_register(&route);
}
