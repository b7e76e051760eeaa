/* The live, history and situations sections: each filled by the family that owns the feature,
 * and refused whole when the provider breaks the section's shape. */
#include <cstring>

#include <pthread.h>

#include "api/capabilities/api_capabilities.h"

namespace {

struct provider_slot {
    nv_api_capability_provider fn;
    void *context;
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
provider_slot g_slots[3];

void set_slot(int slot, nv_api_capability_provider fn, void *context)
{
    pthread_mutex_lock(&g_mutex);
    g_slots[slot] = provider_slot{fn, fn ? context : nullptr};
    pthread_mutex_unlock(&g_mutex);
}

bool reason_valid(const char *reason)
{
    size_t n = strlen(reason);
    if (n < 1 || n > 63) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = reason[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

/* No member named available or reason, and no name twice. */
bool members_valid(const cJSON *object)
{
    for (const cJSON *m = object->child; m; m = m->next) {
        if (!m->string || strcmp(m->string, "available") == 0 || strcmp(m->string, "reason") == 0) return false;
        for (const cJSON *e = object->child; e != m; e = e->next)
            if (strcmp(e->string, m->string) == 0) return false;
    }
    return true;
}

cJSON *section_of(const char *reason, cJSON *members)
{
    cJSON *section = cJSON_CreateObject();
    if (!section) return nullptr;
    bool ok = cJSON_AddBoolToObject(section, "available", reason == nullptr) &&
              (reason ? cJSON_AddStringToObject(section, "reason", reason) : cJSON_AddNullToObject(section, "reason"));
    while (ok && members && members->child) {
        cJSON *m = cJSON_DetachItemViaPointer(members, members->child);
        if (!cJSON_AddItemToObject(section, m->string, m)) {
            cJSON_Delete(m);
            ok = false;
        }
    }
    if (!ok) {
        cJSON_Delete(section);
        return nullptr;
    }
    return section;
}

} // namespace

void nv_api_capabilities_set_live_provider(nv_api_capability_provider fn, void *context)
{
    set_slot(NV_API_PROVIDER_LIVE, fn, context);
}

void nv_api_capabilities_set_history_provider(nv_api_capability_provider fn, void *context)
{
    set_slot(NV_API_PROVIDER_HISTORY, fn, context);
}

void nv_api_capabilities_set_situations_provider(nv_api_capability_provider fn, void *context)
{
    set_slot(NV_API_PROVIDER_SITUATIONS, fn, context);
}

cJSON *nv_api_capabilities_provider_section(int slot)
{
    pthread_mutex_lock(&g_mutex);
    provider_slot p = slot >= 0 && slot < 3 ? g_slots[slot] : provider_slot{};
    pthread_mutex_unlock(&g_mutex);
    if (!p.fn) return section_of("not_provided", nullptr);
    cJSON *members = cJSON_CreateObject();
    if (!members) return nullptr;
    const char *reason = p.fn(members, p.context);
    if ((reason && !reason_valid(reason)) || !cJSON_IsObject(members) || !members_valid(members)) {
        cJSON_Delete(members);
        return section_of("provider_error", nullptr);
    }
    cJSON *section = section_of(reason, members);
    cJSON_Delete(members);
    return section;
}
