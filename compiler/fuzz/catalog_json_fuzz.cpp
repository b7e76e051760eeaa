// Arbitrary bytes through the catalogue's JSON parser: it must never crash or read
// past the input, a failure carries exactly one of a message or an out-of-memory
// diagnostic, and every tree it returns is consistent (child counts match the lists,
// numbers point inside the input, strings are terminated).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/json_parse.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void walk(const nrc_json_node *root, const char *begin, size_t size) {
    std::vector<const nrc_json_node *> stack{root};
    while (!stack.empty()) {
        const nrc_json_node *n = stack.back();
        stack.pop_back();
        check(n->kind <= NRC_JSON_OBJECT);
        if (n->kind == NRC_JSON_NUMBER) check(n->value >= begin && n->value + n->value_length <= begin + size);
        if (n->kind == NRC_JSON_STRING) check(n->value && n->value[n->value_length] == '\0');
        uint64_t count = 0;
        for (const nrc_json_node *c = n->first_child; c; c = c->next) {
            if (n->kind == NRC_JSON_OBJECT) check(c->key && c->key[c->key_length] == '\0');
            stack.push_back(c);
            ++count;
        }
        check(count == n->child_count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A private copy with nothing after it, so any read past the end is caught.
    char *text = static_cast<char *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(text, data, size);
    nrc_ir arena{};
    nrc_diag diag{};
    nrc_json_node *root = nullptr;
    const char *error = nullptr;
    if (nrc_catalog_json_parse(&arena, text, size, &root, &error, &diag)) {
        check(root && !error);
        walk(root, text, size);
    } else {
        check((error != nullptr) != (diag.message != nullptr));
    }
    nrc_ir_clear(&arena);
    nrc_diag_clear(&diag);
    std::free(text);
    return 0;
}
