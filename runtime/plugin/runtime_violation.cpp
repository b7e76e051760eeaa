/*
 * A caller that breaks the reader, scope or callback protocol ends the process: continuing
 * would let a writer free state that a reader still uses.
 */
#include <cstdlib>

#include "base/log_line.h"
#include "runtime_readers.h"
#include "runtime_seams.h"

void runtime_contract_violation(const nv_plugin_entry *entry, const char *reason) {
    const char *id = entry != nullptr ? runtime_entry_id(entry) : nullptr;
    NV_LOG_ERR("engine", "Plugin %s violated the generic config-update ABI: %s",
               id != nullptr && id[0] != '\0' ? id : "<unknown>", reason);
    std::abort();
}
