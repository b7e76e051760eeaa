/* The value checks that run on the parsed tree: finite numbers and unique, named members. */

#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "config/jsonc_passes.h"

namespace {

/* Objects up to this size are checked for repeated names by comparing with earlier members. */
constexpr size_t kLinearNameCheck = 16;

struct tree_walk {
    json_value_problem *result;
    char path[kJsoncPathSize];
    size_t length;
    bool lost; /* the path reached its limit above this point and is carried as empty */

    int problem(const char *description) {
        result->description = description;
        if (lost) {
            result->path[0] = '\0';
        } else {
            std::memcpy(result->path, path, length + 1);
        }
        return -1;
    }

    int walk(const cJSON *node) {
        if (cJSON_IsNumber(node) && !std::isfinite(node->valuedouble)) return problem("a number out of range");
        if (cJSON_IsArray(node)) {
            for (const cJSON *child = node->child; child != nullptr; child = child->next) {
                if (walk(child) != 0) return -1;
            }
        } else if (cJSON_IsObject(node)) {
            return walk_members(node);
        }
        return 0;
    }

    int walk_members(const cJSON *object) {
        size_t members = 0;
        for (const cJSON *child = object->child; child != nullptr; child = child->next) members++;
        std::unordered_set<std::string_view> seen;
        for (const cJSON *child = object->child; child != nullptr; child = child->next) {
            if (child->string == nullptr) return problem("a member without a name");
            size_t saved_length = length;
            bool saved_lost = lost;
            enter(child->string);
            bool repeated = false;
            if (members <= kLinearNameCheck) {
                for (const cJSON *earlier = object->child; earlier != child; earlier = earlier->next)
                    repeated = repeated || std::strcmp(earlier->string, child->string) == 0;
            } else {
                repeated = !seen.insert(child->string).second;
            }
            if (repeated) return problem("a duplicate object member");
            if (walk(child) != 0) return -1;
            length = saved_length;
            lost = saved_lost;
            path[length] = '\0';
        }
        return 0;
    }

    void enter(const char *name) {
        if (lost) return;
        size_t name_length = std::strlen(name);
        size_t dot = length > 0 ? 1 : 0;
        if (length + dot + name_length >= kJsoncPathSize) {
            lost = true;
            return;
        }
        if (dot) path[length++] = '.';
        std::memcpy(path + length, name, name_length + 1);
        length += name_length;
    }
};

} /* namespace */

int validate_json_tree(const cJSON *tree, const char *path, json_value_problem *result) {
    tree_walk walker{result, {}, 0, false};
    if (path != nullptr) {
        size_t length = std::strlen(path);
        if (length < kJsoncPathSize) {
            std::memcpy(walker.path, path, length + 1);
            walker.length = length;
        } else {
            walker.lost = true;
        }
    }
    if (tree == nullptr) return 0;
    return walker.walk(tree);
}
