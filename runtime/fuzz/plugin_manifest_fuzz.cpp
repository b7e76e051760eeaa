/*
 * Fuzz entry for the hash manifest reader. Each input is written as a bundle folder's
 * .manifest.sha256 and loaded. A loaded manifest must hold at most 64 distinct entries, each
 * with a name of 1 to 40 bytes and 64 lower-case hexadecimal digits; a corrupt one none.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "nv/nv_plugin_loader.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const std::string &folder() {
    static const std::string path = [] {
        static char pattern[] = "/tmp/nv-manifest-fuzz-XXXXXX";
        require(mkdtemp(pattern) != nullptr);
        std::atexit([] {
            unlink((std::string(pattern) + "/.manifest.sha256").c_str());
            rmdir(pattern);
        });
        return std::string(pattern);
    }();
    return path;
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = folder() + "/.manifest.sha256";
    FILE *out = std::fopen(file.c_str(), "wb");
    require(out != nullptr);
    require(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);

    nv_plugin_hash_manifest manifest;
    const int state = nv_plugin_hash_load_manifest(folder().c_str(), &manifest);
    require(state == NV_PLUGIN_HASH_MANIFEST_LOADED || state == NV_PLUGIN_HASH_MANIFEST_CORRUPT);
    require(static_cast<uint32_t>(state) == manifest.state);
    if (state == NV_PLUGIN_HASH_MANIFEST_CORRUPT) {
        require(manifest.count == 0);
        return 0;
    }
    require(manifest.count <= NV_PLUGIN_HASH_MANIFEST_ENTRIES);
    for (uint32_t i = 0; i < manifest.count; i++) {
        const nv_plugin_hash_entry &e = manifest.entries[i];
        const size_t name_length = strnlen(e.name, sizeof e.name);
        require(name_length >= 1 && name_length <= NV_PLUGIN_HASH_NAME_MAX);
        require(strnlen(e.digest, sizeof e.digest) == 64);
        for (size_t k = 0; k < 64; k++) require(std::strchr("0123456789abcdef", e.digest[k]) != nullptr);
        for (uint32_t j = 0; j < i; j++) require(std::strcmp(manifest.entries[j].name, e.name) != 0);
    }
    return 0;
}
