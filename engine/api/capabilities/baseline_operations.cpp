#include <cstring>

#include "api/capabilities/baseline_operations.h"

namespace {
constexpr int E = NV_API_OWNER_ENGINE, M = NV_API_OWNER_MODULE;
constexpr int R = NV_API_OPERATION_READ, C = NV_API_OPERATION_CONTROL;
} // namespace

const nv_api_operation_row nv_api_baseline_operations[NV_API_BASELINE_OPERATIONS] = {
    {"show version", E, R},
    {"show commands", E, R},
    {"show config", E, R},
    {"show running-config", E, R},
    {"show plugins", E, R},
    {"show plugin-hooks", E, R},
    {"show statistics", E, R},
    {"show dhcp-plugin-stats", E, R},
    {"show dns-plugin-stats", E, R},
    {"show uptime", E, R},
    {"show health", E, R},
    {"show per-lcore-stats", E, R},
    {"show flow-table", E, R},
    {"show flowlog-stats", E, R},
    {"show ports", E, R},
    {"show incidents", E, R},
    {"show incident-latest", E, R},
    {"show log", E, R},
    {"show plugin-stats", E, R},
    {"show subscribers", E, R},
    {"show subscriber", E, R},
    {"plugin enable", E, C},
    {"plugin disable", E, C},
    {"plugin reload-config", E, C},
    {"trigger incident", E, C},
    {"reopen-flowlog", E, C},
    {"set subscriber-name", E, C},
    {"clear subscriber-name", E, C},
    {"show hook-counters", M, R},
    {"signatures stats", M, R},
    {"show nvpolicy", M, R},
    {"show nvpolicy hits", M, R},
    {"show nvpolicy apps", M, R},
    {"geoip.status", M, R},
    {"geoip.lookup", M, R},
    {"show dhcp-leases", M, R},
    {"os-enrichment.status", M, R},
    {"map.list", M, R},
    {"map.status", M, R},
    {"map.lookup", M, R},
    {"geoip.reload", M, C},
    {"clear dhcp-lease", M, C},
    {"map.reload", M, C},
};

const nv_api_operation_row *nv_api_operation_find(const char *name)
{
    if (!name) return nullptr;
    for (const nv_api_operation_row &row : nv_api_baseline_operations)
        if (strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

int nv_api_operation_class_of(const char *name)
{
    const nv_api_operation_row *row = nv_api_operation_find(name);
    return row ? row->op_class : NV_API_OPERATION_CONTROL;
}
