#include "jsonout/json_tree.h"

#include <cstdio>
#include <cstring>

namespace nrc::json {

namespace {

// The last child of a container is kept in the (otherwise unused) value field of the
// container, so appending stays constant time however long a list grows.
nrc_json_node *last_child(const nrc_json_node *parent) {
    return const_cast<nrc_json_node *>(reinterpret_cast<const nrc_json_node *>(parent->value));
}

}  // namespace

nrc_json_node *Tree::make(uint32_t kind) {
    if (failed_) return nullptr;
    auto *node = static_cast<nrc_json_node *>(nrc_ir_alloc(arena_, 1, sizeof(nrc_json_node)));
    if (!node) {
        failed_ = true;
        return nullptr;
    }
    node->kind = kind;
    return node;
}

const char *Tree::copy(const char *bytes, size_t length) {
    if (failed_) return nullptr;
    char *out = static_cast<char *>(nrc_ir_alloc(arena_, length + 1, 1));
    if (!out) {
        failed_ = true;
        return nullptr;
    }
    if (length) std::memcpy(out, bytes, length);
    return out;
}

nrc_json_node *Tree::append(nrc_json_node *parent, const char *key, uint32_t kind) {
    if (!parent) failed_ = true;
    nrc_json_node *node = make(kind);
    if (!node) return nullptr;
    if (parent->kind == NRC_JSON_OBJECT) {
        node->key_length = std::strlen(key);
        node->key = copy(key, node->key_length);
        if (!node->key) return nullptr;
    }
    nrc_json_node *last = last_child(parent);
    if (last)
        last->next = node;
    else
        parent->first_child = node;
    parent->value = reinterpret_cast<const char *>(node);
    parent->child_count++;
    return node;
}

nrc_json_node *Tree::add_object(nrc_json_node *parent, const char *key) { return append(parent, key, NRC_JSON_OBJECT); }

nrc_json_node *Tree::add_array(nrc_json_node *parent, const char *key) { return append(parent, key, NRC_JSON_ARRAY); }

nrc_json_node *Tree::add_string(nrc_json_node *parent, const char *key, const char *bytes, size_t length) {
    nrc_json_node *node = append(parent, key, NRC_JSON_STRING);
    if (!node) return nullptr;
    node->value = copy(bytes ? bytes : "", bytes ? length : 0);
    node->value_length = bytes ? length : 0;
    return node->value ? node : nullptr;
}

nrc_json_node *Tree::add_string(nrc_json_node *parent, const char *key, const char *text) {
    return add_string(parent, key, text, text ? std::strlen(text) : 0);
}

nrc_json_node *Tree::add_unsigned(nrc_json_node *parent, const char *key, uint64_t value) {
    char buffer[24];
    int n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    nrc_json_node *node = append(parent, key, NRC_JSON_NUMBER);
    if (!node) return nullptr;
    node->value = copy(buffer, static_cast<size_t>(n));
    node->value_length = static_cast<uint64_t>(n);
    return node->value ? node : nullptr;
}

nrc_json_node *Tree::add_bool(nrc_json_node *parent, const char *key, bool value) {
    nrc_json_node *node = append(parent, key, NRC_JSON_BOOL);
    if (node) node->bool_value = value ? 1 : 0;
    return node;
}

nrc_json_node *Tree::add_null(nrc_json_node *parent, const char *key) { return append(parent, key, NRC_JSON_NULL); }

}  // namespace nrc::json
