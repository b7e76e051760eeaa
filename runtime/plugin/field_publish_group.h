#pragma once

/* Publishing several fields of a flow as one write: readers see all members or none. */

#include <cstddef>
#include <cstdint>

#include "plugin/field_store.h"

struct field_group_member {
    uint32_t field_id;
    uint32_t kind;
    const void *data; /* string and bytes values, or the scalar's bytes */
    uint32_t length;  /* value length; for scalars the width */
};

constexpr uint32_t kFieldGroupMaxMembers = 7;

/* How many of the members' field ids the store holds already. */
uint32_t field_group_present(const field_store *store, const field_group_member *members, uint32_t count);
/* Lays out and commits the members (3 to 7): 0, or -22 (store not sound), -28 (no room) or
 * -35 (another writer inside). Slot indexes of the members are written to slots when given. */
int field_group_commit(field_store *store, const field_group_member *members, uint32_t count, uint32_t *slots);
