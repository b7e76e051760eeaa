/*
 * Network rules: one validated set of address-and-port rules with optional weekly schedules,
 * published by one plug-in and read by others. The runtime checks only the structure; what
 * the texts, the two numbers, the days and the operation codes mean belongs to the publisher
 * and the consumer.
 */
#ifndef NV_NET_RULES_H
#define NV_NET_RULES_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_NET_RULES_MAX_RULES 256u
#define NV_NET_RULES_MAX_NODES 4096u
#define NV_NET_RULES_MAX_VALUES 16384u
#define NV_NET_RULES_MAX_GROUP_LEVEL 15u
#define NV_NET_RULES_MAX_DISABLED_OWNERS 128u

/* Node kinds. */
#define NV_NET_NODE_ALL_OF 1
#define NV_NET_NODE_ANY_OF 2
#define NV_NET_NODE_LEAF 3

/* Leaf fields. */
#define NV_NET_FIELD_SRC_ADDR 3
#define NV_NET_FIELD_DST_ADDR 4
#define NV_NET_FIELD_SRC_PORT 5
#define NV_NET_FIELD_DST_PORT 6
#define NV_NET_FIELD_PROTOCOL 7

/* Leaf operations: 1-2 equality (any number of values), 3-6 ordering (one value), 10 prefix. */
#define NV_NET_OP_EQ 1
#define NV_NET_OP_NE 2
#define NV_NET_OP_LT 3
#define NV_NET_OP_LE 4
#define NV_NET_OP_GT 5
#define NV_NET_OP_GE 6
#define NV_NET_OP_IN_PREFIX 10

/* Value kinds. */
#define NV_NET_VALUE_IPV4 3
#define NV_NET_VALUE_IPV6 4
#define NV_NET_VALUE_IPV4_PREFIX 5
#define NV_NET_VALUE_IPV6_PREFIX 6
#define NV_NET_VALUE_PORT 7
#define NV_NET_VALUE_PROTOCOL 8

/* A rule owns the nodes [root_node, root_node + node_count). */
typedef struct nv_net_rule {
    char name[32];
    char text[32];
    int64_t value_a;
    int64_t value_b;
    uint8_t schedule_enabled;
    uint8_t schedule_days;
    uint16_t schedule_start_minute;
    uint16_t schedule_end_minute;
    int16_t schedule_utc_offset_minutes;
    uint32_t root_node;
    uint32_t node_count;
} nv_net_rule;

typedef struct nv_net_rule_node {
    uint8_t kind;
    uint8_t field;
    uint8_t operation;
    uint8_t reserved;
    uint32_t first_child;
    uint32_t child_count;
    uint32_t first_value;
    uint32_t value_count;
} nv_net_rule_node;

typedef struct nv_net_rule_value {
    uint8_t kind;
    uint8_t prefix_length;
    uint16_t number;
    uint8_t address[16];
} nv_net_rule_value;

/* A published copy is one allocation: this header, then rules, nodes and values. */
typedef struct nv_net_rule_set {
    uint64_t generation;
    const nv_net_rule *rules;
    const nv_net_rule_node *nodes;
    const nv_net_rule_value *values;
    uint32_t rule_count;
    uint32_t node_count;
    uint32_t value_count;
    uint32_t reserved0;
    uint64_t owner;
    uint32_t refcount;
    uint32_t reserved1;
} nv_net_rule_set;

/* Publishes a copy of set (null or without rules: the empty set) for owner, the publishing
 * plug-in's registry entry handle: the address of its entry's id text as a number, the value
 * the plug-in runtime reports when it enables or disables the plug-in. 0; -EINVAL for a set
 * that fails validation (nothing changes); -ENOMEM. */
NV_API int nv_net_rules_publish(const nv_net_rule_set *set, uint64_t owner);
/* The generation of the current set; 0 before the first publication. */
NV_API uint64_t nv_net_rules_generation(void);
/* The current set with one more reference, or null before the first publication. */
NV_API const nv_net_rule_set *nv_net_rules_acquire(void);
/* Drops a reference taken by acquire; null does nothing. */
NV_API void nv_net_rules_release(const nv_net_rule_set *set);

NV_EXTERN_C_END

#endif
