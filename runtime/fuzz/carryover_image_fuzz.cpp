/* The carry-over file check on arbitrary bytes: it must never read outside the image, and what
 * it accepts must read back name by name within the image. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flow/carryover_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!carryover::image_valid(data, size)) return 0;
    const carryover::header h = carryover::read_header(data);
    for (uint32_t i = 0; i < h.names; i++)
        if (std::strlen(carryover::name_at(data, i)) > carryover::kMaxNameLength) __builtin_trap();
    for (uint32_t i = 0; i < h.records; i++) {
        const carryover::record r = carryover::read_record(data, i);
        if (r.app_name >= h.names) __builtin_trap();
    }
    return 0;
}
