/* The request-head parser over arbitrary bytes: it must never read past the input and must
 * only report heads that fit the limit. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "api/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    for (size_t max : {size_t(1024), size_t(8192)}) {
        nv_http_head head;
        int rc = nv_http_parse_head(bytes, size, max, &head);
        if (rc == NV_HTTP_HEAD_DONE) {
            if (head.length > size || head.length > max || head.field_count > NV_HTTP_MAX_FIELDS ||
                head.field_count > head.field_total || head.target_len == 0 || head.method_len == 0)
                abort();
            for (size_t i = 0; i < head.field_count; ++i)
                if (head.fields[i].value + head.fields[i].value_len > bytes + head.length) abort();
        } else if (rc == NV_HTTP_HEAD_TOO_LARGE && size < max) {
            abort();
        }
    }
    return 0;
}
