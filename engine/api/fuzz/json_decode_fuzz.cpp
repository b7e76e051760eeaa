/* The strict decoder and the raw scanner over arbitrary bytes: neither may read past the
 * input, the decoder returns a tree exactly with status 0, and spans stay inside the input. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/api_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    cJSON *tree = nullptr;
    int status = nv_api_json_decode(bytes, size, &tree);
    if ((status == 0) != (tree != nullptr)) abort();

    const char *names[] = {"a", "b"};
    nv_api_json_span spans[2];
    const char *cursor = bytes;
    const char *end = bytes + size;
    nv_api_json_skip_space(&cursor, end);
    if (nv_api_json_scan_object(&cursor, end, bytes, names, spans, 2) && cursor > end) abort();
    for (const nv_api_json_span &s : spans) {
        if (s.length && s.offset + s.length > size) abort();
        if (s.length) free(nv_api_json_span_decode(bytes, s.offset, s.length));
    }
    cJSON_Delete(tree);
    return 0;
}
