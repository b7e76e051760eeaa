#pragma once

/* Lock-free reads of the local-subnet snapshots shared with packet workers. A publication may
 * rewrite a snapshot that a slow reader still scans, so every field is accessed atomically:
 * such a reader sees a mix of old and new entries for one scan, never a torn value. */

#include <cstdint>

#include "nv/nv_subnet.h"

/* The snapshot packet workers use when no dispatch image hands them one. */
const nv_subnet_snapshot *subnet_active_snapshot();

inline uint8_t subnet_snapshot_count(const nv_subnet_snapshot *snapshot) {
    return __atomic_load_n(&snapshot->count, __ATOMIC_ACQUIRE);
}
inline uint32_t subnet_snapshot_network(const nv_subnet_snapshot *snapshot, unsigned index) {
    return __atomic_load_n(&snapshot->networks[index], __ATOMIC_RELAXED);
}
inline uint32_t subnet_snapshot_mask(const nv_subnet_snapshot *snapshot, unsigned index) {
    return __atomic_load_n(&snapshot->masks[index], __ATOMIC_RELAXED);
}
