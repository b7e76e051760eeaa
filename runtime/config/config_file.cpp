#include "config/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "config/config_keys.h"

char *read_file(const char *path, size_t *length) {
    if (path == nullptr || length == nullptr) return nullptr;
    *length = 0;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        config_key_error(nullptr, "Cannot open config file: %s (%s)", path, std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    long size = fstat(fileno(file), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    if (size < 1 || size > k_config_file_max_bytes) {
        config_key_error(nullptr, "Invalid config file size: %ld bytes", size);
        std::fclose(file);
        return nullptr;
    }
    char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr) {
        config_key_error(nullptr, "Memory allocation failed for config");
        std::fclose(file);
        return nullptr;
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (got != static_cast<size_t>(size)) {
        config_key_error(nullptr, "Failed to read config file");
        std::free(buffer);
        return nullptr;
    }
    buffer[got] = '\0';
    *length = got;
    return buffer;
}
