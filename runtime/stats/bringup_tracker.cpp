/* No journey is followed yet, so nothing expires and the statistics stay empty. */
#include "stats/bringup_tracker.h"

void nv_bringup_tracker_reset(void) {}

void nv_bringup_tracker_expire(uint64_t now) { (void)now; }

void nv_bringup_tracker_get_stats(nv_bringup_tracker_stats *out) {
    if (out != nullptr) *out = nv_bringup_tracker_stats{};
}
