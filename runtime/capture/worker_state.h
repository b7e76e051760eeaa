#pragma once

/* The inline flow table, shared by the worker loop and its set-up and shutdown. */

#include <atomic>

struct nv_flow_table;

extern std::atomic<nv_flow_table *> g_flow_table;
