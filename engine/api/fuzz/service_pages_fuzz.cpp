/* The service page checks over arbitrary bytes: the first byte picks the page kind, the rest is
 * the answer. A check may accept or refuse, never read past the answer; whatever it accepts
 * must also walk cleanly. */
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/pages/service_pages.h"

namespace {

const char kTx[] = "0123abcd-0000-4000-8000-00000000beef";

void catalogue(const uint8_t *p, size_t n, bool continuation)
{
    nv_api_catalogue_request req{};
    req.limit = 500;
    req.continuation = continuation;
    req.after_id = 3;
    nv_api_catalogue_page page;
    int rc = nv_api_catalogue_page_check(p, n, &req, &page);
    if (rc != 0 && rc != -EBADMSG) abort();
    if (rc != 0) return;
    size_t at = 0, count = 0;
    nv_api_catalogue_item item;
    while (nv_api_catalogue_item_next(&page, &at, &item)) {
        if (item.end > p + n || item.name.bytes + item.name.length > reinterpret_cast<const char *>(item.end)) abort();
        ++count;
    }
    if (count != page.count || at != page.items_length) abort();
}

void situations(const uint8_t *p, size_t n)
{
    nv_api_situations_batch batch;
    if (nv_api_situations_batch_check(0, p, n, &batch) == 0) {
        size_t at = 0, count = 0;
        nv_api_situation s;
        while (nv_api_situations_entry_next(&batch, &at, &s)) {
            if (s.json.bytes + s.json.length > reinterpret_cast<const char *>(p + n)) abort();
            ++count;
        }
        if (count != batch.count) abort();
    }
    nv_api_situations_ack ack;
    nv_api_situations_ack_check(0, p, n, &ack);
}

void policy(const uint8_t *p, size_t n, int asked)
{
    nv_api_policy_answer a;
    int32_t status = n ? p[0] % 20 : 0;
    if (nv_api_policy_answer_check(status, p, n, asked, NV_API_POLICY_PUBLISH, asked ? kTx : nullptr, &a) == 0 &&
        (strlen(a.message) > 191 || (a.body_kind == NV_API_POLICY_BODY_TRANSACTION && strcmp(a.transaction.transaction_id, kTx) != 0)))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    switch (data[0] % 7) {
    case 0: catalogue(p, n, false); break;
    case 1: catalogue(p, n, true); break;
    case 2: situations(p, n); break;
    case 3: {
        cJSON *answer = nullptr;
        if (nv_api_map_answer_check(0, reinterpret_cast<const char *>(p), n, "blocklist", &answer) == 0 && !answer) abort();
        cJSON_Delete(answer);
        break;
    }
    default: policy(p, n, data[0] % 7 - 4); break;
    }
    return 0;
}
