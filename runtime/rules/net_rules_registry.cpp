/*
 * The published network rules: the current set, its generation, the reserve empty set and
 * the owners whose rules are withdrawn. A withdrawal must never fail for want of memory, so
 * while a set with rules is current an empty copy is already set aside to replace it.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nv/nv_errno.h"
#include "nv/nv_net_rules.h"
#include "rules/net_rules_owner.h"
#include "rules/net_rules_validate.h"

static_assert(sizeof(nv_net_rule) == 96, "rule layout");
static_assert(sizeof(nv_net_rule_node) == 20, "node layout");
static_assert(sizeof(nv_net_rule_value) == 20, "value layout");
static_assert(sizeof(nv_net_rule_set) == 64, "set header layout");

namespace {

constexpr nv_net_rule_set kEmptySet{0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 1, 0};

std::mutex g_net_rules_lock;
nv_net_rule_set *g_current = nullptr;
nv_net_rule_set *g_reserve = nullptr;
std::atomic<uint64_t> g_generation{0};
uint64_t g_disabled[NV_NET_RULES_MAX_DISABLED_OWNERS];
uint32_t g_disabled_count = 0;

std::atomic_ref<uint32_t> refcount_of(const nv_net_rule_set *set) {
    return std::atomic_ref<uint32_t>(const_cast<nv_net_rule_set *>(set)->refcount);
}

/* One allocation: the header, then the three arrays, each kept at its own alignment. */
nv_net_rule_set *copy_set(const nv_net_rule_set &source) {
    const size_t rules = size_t(source.rule_count) * sizeof(nv_net_rule);
    const size_t nodes = size_t(source.node_count) * sizeof(nv_net_rule_node);
    const size_t values = size_t(source.value_count) * sizeof(nv_net_rule_value);
    auto *copy = static_cast<nv_net_rule_set *>(std::malloc(sizeof(nv_net_rule_set) + rules + nodes + values));
    if (copy == nullptr) return nullptr;
    *copy = kEmptySet;
    copy->rule_count = source.rule_count;
    copy->node_count = source.node_count;
    copy->value_count = source.value_count;
    auto *bytes = reinterpret_cast<unsigned char *>(copy + 1);
    if (rules != 0) {
        std::memcpy(bytes, source.rules, rules);
        copy->rules = reinterpret_cast<const nv_net_rule *>(bytes);
    }
    if (nodes != 0) {
        std::memcpy(bytes + rules, source.nodes, nodes);
        copy->nodes = reinterpret_cast<const nv_net_rule_node *>(bytes + rules);
    }
    if (values != 0) {
        std::memcpy(bytes + rules + nodes, source.values, values);
        copy->values = reinterpret_cast<const nv_net_rule_value *>(bytes + rules + nodes);
    }
    return copy;
}

bool same_content(const nv_net_rule_set &a, const nv_net_rule_set &b) {
    if (a.rule_count != b.rule_count || a.node_count != b.node_count || a.value_count != b.value_count) return false;
    return (a.rule_count == 0 || std::memcmp(a.rules, b.rules, a.rule_count * sizeof(nv_net_rule)) == 0) &&
           (a.node_count == 0 || std::memcmp(a.nodes, b.nodes, a.node_count * sizeof(nv_net_rule_node)) == 0) &&
           (a.value_count == 0 || std::memcmp(a.values, b.values, a.value_count * sizeof(nv_net_rule_value)) == 0);
}

bool owner_disabled(uint64_t owner) {
    for (uint32_t i = 0; i < g_disabled_count; i++)
        if (g_disabled[i] == owner) return true;
    return false;
}

/* Under the lock: makes next current with the next generation; the caller releases what this
 * returns once the lock is dropped. */
nv_net_rule_set *install(nv_net_rule_set *next, uint64_t owner) {
    const uint64_t generation = g_generation.load(std::memory_order_relaxed) + 1;
    next->owner = next->rule_count == 0 ? 0 : owner;
    next->generation = generation;
    nv_net_rule_set *previous = g_current;
    g_current = next;
    g_generation.store(generation, std::memory_order_release);
    return previous;
}

uint64_t owner_handle(const char *owner) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)); }

} /* namespace */

int nv_net_rules_publish(const nv_net_rule_set *set, uint64_t owner) {
    if (set != nullptr) {
        const int checked = net_rules_validate(set);
        if (checked != 0) return checked;
    }
    nv_net_rule_set *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_net_rules_lock);
        const nv_net_rule_set &wanted =
            set == nullptr || set->rule_count == 0 || (owner != 0 && owner_disabled(owner)) ? kEmptySet : *set;
        if (g_current != nullptr && same_content(*g_current, wanted)) {
            g_current->owner = wanted.rule_count == 0 ? 0 : owner;
            return 0;
        }
        nv_net_rule_set *next = nullptr;
        if (wanted.rule_count == 0) {
            next = g_reserve != nullptr ? g_reserve : copy_set(kEmptySet);
            if (next == nullptr) return -NV_ENOMEM;
            if (next == g_reserve) g_reserve = nullptr;
        } else {
            if (g_reserve == nullptr) {
                g_reserve = copy_set(kEmptySet);
                if (g_reserve == nullptr) return -NV_ENOMEM;
            }
            next = copy_set(wanted);
            if (next == nullptr) return -NV_ENOMEM;
        }
        previous = install(next, owner);
    }
    nv_net_rules_release(previous);
    return 0;
}

void nv_net_rules_owner_set_enabled_internal(const char *owner_id, int enabled) {
    const uint64_t owner = owner_handle(owner_id);
    nv_net_rule_set *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_net_rules_lock);
        if (enabled) {
            for (uint32_t i = 0; i < g_disabled_count; i++) {
                if (g_disabled[i] != owner) continue;
                g_disabled[i] = g_disabled[--g_disabled_count];
                break;
            }
            return;
        }
        if (!owner_disabled(owner) && g_disabled_count < NV_NET_RULES_MAX_DISABLED_OWNERS)
            g_disabled[g_disabled_count++] = owner;
        if (g_current == nullptr || g_current->owner != owner || g_current->rule_count == 0) return;
        /* A set with rules is current, so the reserve exists. */
        nv_net_rule_set *next = g_reserve;
        g_reserve = nullptr;
        previous = install(next, 0);
    }
    nv_net_rules_release(previous);
}

uint64_t nv_net_rules_generation(void) { return g_generation.load(std::memory_order_acquire); }

const nv_net_rule_set *nv_net_rules_acquire(void) {
    std::lock_guard<std::mutex> lock(g_net_rules_lock);
    if (g_current == nullptr) return nullptr;
    refcount_of(g_current).fetch_add(1, std::memory_order_relaxed);
    return g_current;
}

void nv_net_rules_release(const nv_net_rule_set *set) {
    if (set == nullptr) return;
    if (refcount_of(set).fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(const_cast<nv_net_rule_set *>(set));
}
