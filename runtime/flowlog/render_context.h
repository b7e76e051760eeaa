#pragma once

/* What the renderings need to know of the thread they run on. */

#include <atomic>
#include <cstdint>

/* The logger thread points this at its "field group truncations" counter when it starts and
 * clears it when it ends; renderings on any other thread count nothing. */
void flowlog_set_group_truncation_counter(std::atomic<uint64_t> *counter);
