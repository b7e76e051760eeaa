/*
 * Fuzz entry for the strict configuration parser. Beyond not crashing, it checks that every
 * rejection is reported exactly once with a line inside the document, and that a document
 * it accepts, printed back by cJSON, is accepted again and prints the same.
 */

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "nv/nv_config_diag.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    nv_config_diagnostics diag;
    nv_config_diag_capture(&diag);
    errno = 0;
    cJSON *tree = nv_config_parse_jsonc(text, size);
    int error = errno;
    nv_config_diag_capture(nullptr);

    if (tree == nullptr) {
        require(error == EINVAL || error == ENOMEM);
        if (error == ENOMEM) return 0;
        require(diag.count == 1);
        uint32_t lines = 1;
        for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
        require(diag.entries[0].line <= lines);
        require(std::strncmp(diag.entries[0].message, "JSON ", 5) == 0);
        return 0;
    }
    require(diag.count == 0);

    char *printed = cJSON_PrintUnformatted(tree);
    cJSON_Delete(tree);
    if (printed == nullptr) return 0;
    cJSON *again = nv_config_parse_jsonc(printed, std::strlen(printed));
    require(again != nullptr);
    char *reprinted = cJSON_PrintUnformatted(again);
    cJSON_Delete(again);
    require(reprinted != nullptr && std::strcmp(printed, reprinted) == 0);
    cJSON_free(printed);
    cJSON_free(reprinted);
    return 0;
}
