/*
 * The strict JSON-with-comments parser every configuration document goes through. It runs
 * the text passes, hands the cleaned text to cJSON, adds the repeated-member rule cJSON
 * lacks, and checks the values of the tree. Every rejection is one located ERR line plus a
 * diagnostic for a capturing caller.
 */

#include "config/jsonc_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/log_line.h"
#include "config/jsonc_passes.h"
#include "nv/nv_config_diag.h"

namespace {

struct tree_deleter {
    void operator()(cJSON *tree) const { cJSON_Delete(tree); }
};
using tree_ptr = std::unique_ptr<cJSON, tree_deleter>;

void report_text_problem(const char *name, const char *text, const jsonc_text_problem &problem) {
    unsigned line = jsonc_line_at(text, problem.offset);
    NV_LOG_ERR("engine", "Config %s contains %s at line %u", name, problem.description, line);
    char message[256];
    std::snprintf(message, sizeof message, "JSON syntax error: %s", problem.description);
    nv_config_diag_add("", line, message);
}

void report_parse_failure(const char *name, const char *text, size_t offset) {
    unsigned line = jsonc_line_at(text, offset);
    char path[kJsoncPathSize];
    bool duplicate = false;
    jsonc_member_at(text, offset, path, &duplicate);
    if (duplicate) {
        NV_LOG_ERR("engine", "Config %s contains a duplicate object member %s at line %u", name, path, line);
        nv_config_diag_add(path, line, "JSON syntax error: a duplicate object member");
    } else {
        NV_LOG_ERR("engine", "JSON parse error in %s at byte %zu", name, offset);
        nv_config_diag_add("", line, "JSON syntax error");
    }
}

cJSON *parse_checked(char *buffer, size_t length, const char *name) {
    buffer[length] = '\0';
    jsonc_text_problem problem;
    if (!jsonc_check_utf8(buffer, length, &problem) || !jsonc_check_nul(buffer, length, &problem) ||
        !jsonc_strip_comments(buffer, length, &problem) || !jsonc_check_tokens(buffer, length, &problem)) {
        report_text_problem(name, buffer, problem);
        return nullptr;
    }

    /* The per-call end pointer, not cJSON's process-wide error position, which another
     * thread may overwrite. */
    const char *end = nullptr;
    tree_ptr tree(cJSON_ParseWithLengthOpts(buffer, length + 1, &end, 1));
    size_t error_offset = kJsoncNoOffset;
    if (!tree) {
        error_offset = end != nullptr && end >= buffer ? static_cast<size_t>(end - buffer) : 0;
        error_offset = std::min(error_offset, length);
    }
    /* A repeated member fails where cJSON would have stopped had it known the rule: at the
     * first repeat, unless cJSON failed earlier in the text. */
    size_t repeat = jsonc_find_duplicate_member(buffer, tree ? length : error_offset);
    if (repeat != kJsoncNoOffset) error_offset = repeat;
    if (error_offset != kJsoncNoOffset) {
        tree.reset();
        report_parse_failure(name, buffer, error_offset);
        return nullptr;
    }

    json_value_problem value_problem;
    if (validate_json_tree(tree.get(), "", &value_problem) != 0) {
        tree.reset();
        const char *where = value_problem.path[0] != '\0' ? value_problem.path : "the top level";
        NV_LOG_ERR("engine", "Config %s contains %s at %s", name, value_problem.description, where);
        char message[256];
        std::snprintf(message, sizeof message, "JSON value error: %s", value_problem.description);
        nv_config_diag_add(value_problem.path, 0, message);
        return nullptr;
    }
    return tree.release();
}

} /* namespace */

cJSON *parse_jsonc_strict(char *buffer, size_t length, const char *name) {
    if (buffer == nullptr) return nullptr;
    if (name == nullptr) name = "buffer";
    try {
        return parse_checked(buffer, length, name);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

cJSON *nv_config_parse_jsonc(const char *bytes, size_t length) {
    if (bytes == nullptr || length == SIZE_MAX) {
        errno = EINVAL;
        return nullptr;
    }
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, bytes, length);
    errno = 0;
    cJSON *tree = parse_jsonc_strict(copy, length, "buffer");
    int parse_errno = errno;
    std::free(copy);
    if (tree == nullptr) errno = parse_errno == ENOMEM ? ENOMEM : EINVAL;
    return tree;
}
