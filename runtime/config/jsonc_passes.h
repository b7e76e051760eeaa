#pragma once

/* The steps of the strict parser, each usable on its own. */

#include <cstddef>

#include <cjson/cJSON.h>

inline constexpr size_t kJsoncMaxDepth = 1000;
inline constexpr size_t kJsoncPathSize = 128; /* a member path must stay below this many bytes */
inline constexpr size_t kJsoncNoOffset = static_cast<size_t>(-1);

/* A problem found by a text pass: what it is and the byte where it is reported. */
struct jsonc_text_problem {
    const char *description = nullptr;
    size_t offset = 0;
};

/* Each text pass returns false and fills problem at the first problem it finds. */
bool jsonc_check_utf8(const char *text, size_t length, jsonc_text_problem *problem);
bool jsonc_check_nul(const char *text, size_t length, jsonc_text_problem *problem);
/* Blanks comments in place (line breaks stay) and rejects the \u0000 escape. */
bool jsonc_strip_comments(char *text, size_t length, jsonc_text_problem *problem);
/* Control characters and number forms; trailing commas after a value become spaces. */
bool jsonc_check_tokens(char *text, size_t length, jsonc_text_problem *problem);

/* 1-based line of offset: the line feeds before it plus one. */
unsigned jsonc_line_at(const char *text, size_t offset);

/* Offset of the ':' after the first member name that repeats an earlier name of the same
 * object, looking only at text before limit; kJsoncNoOffset when there is none. */
size_t jsonc_find_duplicate_member(const char *text, size_t limit);

/* Rescans text up to error_offset: writes the dotted member path of the open objects (empty
 * when a name cannot be decoded or the path would reach kJsoncPathSize bytes) and whether the
 * byte at error_offset is the ':' after the innermost object's last member name. */
void jsonc_member_at(const char *text, size_t error_offset, char member_path[kJsoncPathSize], bool *duplicate);

/* A problem found in a parsed tree and the member path it belongs to. */
struct json_value_problem {
    const char *description = nullptr;
    char path[kJsoncPathSize] = {};
};

/* Walks tree depth first below path ("" at the top level); 0 when every value is acceptable,
 * -1 with result filled at the first problem. */
int validate_json_tree(const cJSON *tree, const char *path, json_value_problem *result);
