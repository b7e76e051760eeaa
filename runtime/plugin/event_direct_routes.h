#pragma once

/* Direct event routes: kept across image rebuilds and copied into every new image ahead of
 * the plug-in routes. */

#include <cstdint>

struct runtime_event_route;

/* Copies the id's direct routes in registration order; returns how many (at most capacity). */
uint32_t runtime_copy_direct_routes(uint32_t id, runtime_event_route *destination, uint32_t capacity);
