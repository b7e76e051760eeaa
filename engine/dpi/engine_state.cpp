#include "dpi/engine_state.h"

#include "nv/rte_eal.h"

engine_state g_engine;

void engine_eal_cleanup() {
    if (!g_engine.eal_started) return;
    g_engine.eal_started = false;
    rte_eal_cleanup();
}
