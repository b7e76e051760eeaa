/* The OUI registry loader over arbitrary file contents: it loads or refuses, and every name
 * it keeps is well-formed UTF-8 of at most 47 bytes. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "nv/nv_oui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("oui", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (nv_oui_init(path) == 0 && nv_oui_entry_count() > 0) {
        for (size_t i = 0; i + 3 <= size; i += 3) {
            const uint8_t mac[6] = {data[i], data[i + 1], data[i + 2], 0, 0, 0};
            const char *name = nv_oui_lookup(mac);
            if (name == nullptr) continue;
            const size_t length = std::strlen(name);
            if (length == 0 || length > 47 || !utf8_is_well_formed(name, length)) std::abort();
        }
    }
    nv_oui_cleanup();
    close(fd);
    return 0;
}
