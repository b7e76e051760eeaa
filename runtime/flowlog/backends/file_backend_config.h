#pragma once

/*
 * Settings shared by the file back ends (JSON lines, and the CSV and TOON files alike): the
 * path, rotation, the flush cadence and one boolean of the type's own ("pretty", "header").
 */

#include <cstddef>
#include <cstdint>
#include <string>

struct cJSON;

struct file_backend_config {
    std::string path;
    uint32_t rotate_size_mb = 0;
    uint32_t rotate_count = 5;
    uint32_t flush_interval = 0;
    bool flag = false;
};

/* Parses config into out, starting from the defaults (flag_default for flag_key). Validation
 * (strict) checks every key; init only needs an object with a string path and takes the
 * other values that are in range. 0, or -4 with "key: problem" in errbuf. */
int file_backend_parse(const cJSON *config, const char *flag_key, bool flag_default, bool strict,
                       file_backend_config *out, char *errbuf, size_t errsize);
