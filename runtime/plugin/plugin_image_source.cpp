/* The byte sources the image examiners read through, and the routing of an image by its magic. */
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "plugin/plugin_image.h"

namespace {

bool read_memory(const void *context, uint64_t offset, void *destination, size_t length) {
    std::memcpy(destination, static_cast<const uint8_t *>(context) + offset, length);
    return true;
}

bool read_descriptor(const void *context, uint64_t offset, void *destination, size_t length) {
    const int fd = *static_cast<const int *>(context);
    auto *out = static_cast<uint8_t *>(destination);
    while (length > 0) {
        const ssize_t got = pread(fd, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

constexpr uint32_t k_macho_magics[] = {0xfeedfacfu, 0xfeedfaceu, 0xcafebabeu, 0xcafebabfu};

uint32_t byte_swap(uint32_t v) { return __builtin_bswap32(v); }

} /* namespace */

bool image_read(const plugin_image_source &source, uint64_t offset, void *destination, size_t length) {
    if (offset > source.size || length > source.size - offset) return false;
    return length == 0 || source.read(source.context, offset, destination, length);
}

bool operator==(const plugin_image_id &a, const plugin_image_id &b) {
    return a.length == b.length && a.length <= sizeof a.bytes && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

uint16_t plugin_host_elf_machine() {
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#else
#error "plug-in hosting needs x86-64 or aarch64"
#endif
}

int32_t plugin_host_macho_cputype() {
#if defined(__x86_64__)
    return 16777223;
#else
    return 16777228;
#endif
}

plugin_image_source plugin_memory_image(const void *bytes, size_t size) {
    return plugin_image_source{bytes, size, read_memory};
}

int plugin_image_examine(const plugin_image_source &source, const char *label, size_t *descriptor_size,
                         plugin_image_id *id) {
    uint32_t magic = 0;
    if (image_read(source, 0, &magic, 4)) {
        for (uint32_t known : k_macho_magics)
            if (magic == known || magic == byte_swap(known))
                return plugin_macho_examine(source, label, descriptor_size, id);
    }
    return plugin_elf_examine(source, label, descriptor_size, id);
}

int plugin_descriptor_symbol_size_fd(int fd, const char *path, size_t *descriptor_size, plugin_image_id *id) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 4) return -1;
    const plugin_image_source source{&fd, static_cast<uint64_t>(status.st_size), read_descriptor};
    return plugin_image_examine(source, path, descriptor_size, id);
}
