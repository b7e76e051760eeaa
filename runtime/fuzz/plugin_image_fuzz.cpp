/*
 * Fuzz entry for the plug-in image examiners. The first input byte picks the examiner (even:
 * ELF, odd: Mach-O), the rest is the image, copied to a buffer of exactly its size so any read
 * past it is caught. An accepted image must report an id of 1 to 64 bytes (16 for a Mach-O
 * UUID) and, for Mach-O, the descriptor size 280.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/plugin_image.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool macho = (data[0] & 1) != 0;
    std::vector<uint8_t> image(data + 1, data + size);
    const plugin_image_source source = plugin_memory_image(image.data(), image.size());
    size_t descriptor_size = 0;
    plugin_image_id id{};
    const int result = macho ? plugin_macho_examine(source, "fuzz", &descriptor_size, &id)
                             : plugin_elf_examine(source, "fuzz", &descriptor_size, &id);
    require(result == 0 || result == -1);
    if (result != 0) return 0;
    require(id.length >= 1 && id.length <= sizeof id.bytes);
    if (macho) require(id.length == 16 && descriptor_size == 280);
    return 0;
}
