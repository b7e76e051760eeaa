/*
 * Commit, once packets flow: the loaded file's claim is deleted (so a crash from here on
 * does not restore the same flows twice) and saving at shutdown is armed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log_line.h"
#include "flow/carryover_state.h"

using carryover::g_state;

int nv_carryover_commit(void) {
    if (g_state.lock_fd < 0) return 0;
    if (g_state.retained) return 1;
    if (g_state.loaded) {
        struct stat st{};
        const char *name = g_state.claimed_name.c_str();
        int error = 0;
        if (fstatat(g_state.claim_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            error = errno;
        else if (st.st_dev == g_state.claimed_dev && st.st_ino == g_state.claimed_ino &&
                 unlinkat(g_state.claim_fd, name, 0) != 0)
            error = errno;
        if (error != 0 && error != ENOENT) {
            if (error != g_state.commit_error) {
                NV_LOG_WARNING("engine", "restart carry-over: could not remove the claim of %s: %s", g_state.path.c_str(),
                               std::strerror(error));
                g_state.commit_error = error;
            }
            return 0;
        }
        g_state.loaded = false;
    }
    g_state.armed = true;
    return 1;
}

int nv_carryover_save_armed(void) { return g_state.armed ? 1 : 0; }

void nv_carryover_release(void) {
    __atomic_store_n(&g_nv_carryover_remaining, 0u, __ATOMIC_RELEASE);
    delete[] g_state.slots.exchange(nullptr);
    g_state.slot_mask = 0;
    g_state.usable.store(0);
}

void nv_carryover_get_stats(nv_carryover_stats *stats) {
    if (stats == nullptr) return;
    stats->usable = g_state.usable.load();
    stats->restored = g_state.restored.load();
    stats->new_connections = g_state.new_connections.load();
}
