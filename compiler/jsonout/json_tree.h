// Builds JSON document trees in an arena for nrc_inspect_json_write: containers append
// members in order, scalars copy their text. Any allocation failure is sticky: the
// builder then hands out nothing more and failed() tells the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/json_parse.h"
#include "frontend/ir_arena.h"

namespace nrc::json {

class Tree {
public:
    explicit Tree(nrc_ir *arena) : arena_(arena) {}

    bool failed() const { return failed_; }

    nrc_json_node *object() { return make(NRC_JSON_OBJECT); }
    nrc_json_node *array() { return make(NRC_JSON_ARRAY); }

    // Each appends to a container (key ignored for arrays) and returns the new node.
    nrc_json_node *add_object(nrc_json_node *parent, const char *key);
    nrc_json_node *add_array(nrc_json_node *parent, const char *key);
    nrc_json_node *add_string(nrc_json_node *parent, const char *key, const char *bytes, size_t length);
    nrc_json_node *add_string(nrc_json_node *parent, const char *key, const char *text);
    nrc_json_node *add_unsigned(nrc_json_node *parent, const char *key, uint64_t value);
    nrc_json_node *add_bool(nrc_json_node *parent, const char *key, bool value);
    nrc_json_node *add_null(nrc_json_node *parent, const char *key);

private:
    nrc_json_node *make(uint32_t kind);
    nrc_json_node *append(nrc_json_node *parent, const char *key, uint32_t kind);
    const char *copy(const char *bytes, size_t length);

    nrc_ir *arena_;
    bool failed_ = false;
};

}  // namespace nrc::json
