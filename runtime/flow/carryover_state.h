#pragma once

/*
 * The process-wide state of restart carry-over, shared by loading, committing, saving and
 * restoring. Load and save run on the control path while no packet is processed; workers touch
 * only the slot states and the counters.
 */

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "nv/nv_carryover.h"
#include "nv/nv_config.h"

namespace carryover {

enum slot_state : uint8_t { kSlotEmpty = 0, kSlotWaiting = 1, kSlotTaken = 2 };

struct slot {
    std::atomic<uint8_t> state;
    uint8_t kind;
    uint8_t version;
    uint8_t confirmed;
    uint16_t client_port;
    uint16_t server_port;
    uint8_t client_addr[16];
    uint8_t server_addr[16];
    uint32_t flow_id;
    uint16_t base_app;
    uint16_t app;
};

struct process_state {
    int dir_fd = -1;
    int claim_fd = -1;
    int lock_fd = -1;
    int save_fd = -1; /* the directory handle while lent to a save */
    bool armed = false;
    bool retained = false;
    bool loaded = false;
    std::string path; /* as the load saw it, for messages */
    std::string claimed_name;
    dev_t claimed_dev = 0;
    ino_t claimed_ino = 0;
    int commit_error = 0;
    std::atomic<uint32_t> usable{0};
    std::atomic<uint64_t> restored{0};
    std::atomic<uint64_t> new_connections{0};
    std::atomic<slot *> slots{nullptr};
    uint32_t slot_mask = 0;
};

extern process_state g_state;

/* Kind bit of a flow (1 TCP, 2 QUIC, 4 WireGuard) or 0. */
uint8_t flow_kind(uint8_t proto, uint16_t base_app);
/* Protocol number of a kind. */
inline uint8_t kind_proto(uint8_t kind) { return kind == 1 ? 6 : 17; }

/* The settings of the running configuration. */
void settings_from_config(nv_carryover_settings *out);

} /* namespace carryover */
