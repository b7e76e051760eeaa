#pragma once

/* The directory's process-wide state and the steps its parts share. */

#include <atomic>
#include <cstdint>

#include "nv/nv_ip_addr.h"
#include "nv/nv_subscriber.h"
#include "subscriber_pools.h"

enum subscriber_source : uint8_t { kSourceTraffic = 1, kSourceDhcp = 2, kSourceRadius = 3, kSourceLocal = 4 };

enum edit_code : int { kEditDone = 0, kEditKept = 1, kEditFull = 2, kEditInvalid = 3, kEditBusy = 4, kEditStorage = 5 };

struct subscriber_settings {
    nv_subscriber_record *table; /* marks the directory as initialised */
    uint32_t max_entries;
    uint32_t name_max_len;
    uint32_t device_max_len;
};

extern subscriber_settings g_subscriber_settings;
extern std::atomic<uint64_t> g_directory_root;
extern std::atomic<uint32_t> g_operations;
extern uint32_t g_operation_limit;
extern std::atomic<uint64_t> g_caller_rejected;
extern std::atomic<uint64_t> g_storage_rejected;
extern std::atomic<uint64_t> g_allocated_bytes;
extern std::atomic<uint64_t> g_observation;
extern std::atomic<uint64_t> g_generation;
extern std::atomic<int64_t> g_cached_now_sec;
extern std::atomic<uint64_t> g_local_binding;
extern std::atomic<uint64_t> g_enrichment_hits;
extern std::atomic<uint64_t> g_enrichment_misses;

bool directory_initialised();
/* Admission under the operation limit; false counts a caller rejection. */
bool operation_begin();
void operation_end();
/* The current snapshot, retained, or 0. */
uint64_t snapshot_pin();
/* The first slot whose lifetime has address, or -1. */
int64_t snapshot_find(const directory_snapshot *snapshot, uint32_t address);
/* Raises the directory clock to now (never backwards). */
void directory_clock_raise(int64_t now);
/* Raises value to at least target. */
void atomic_raise(std::atomic<uint64_t> &value, uint64_t target);
void atomic_raise_signed(std::atomic<int64_t> &value, int64_t target);
/* The next observation number, or 0 when the sequence is spent (counted as a storage rejection). */
uint64_t next_observation();
/* The lifetime takes revision as its current one when it is newer than what it holds. */
void lifetime_accept_revision(lifetime_record *lifetime, uint64_t revision);
/* Raises the lifetime's last seen to the clock; false when it expired meanwhile. */
bool lifetime_touch(lifetime_record *lifetime);
bool lifetime_expired(const lifetime_record *lifetime);

/* The edit behind publish, update, rename, name clearing and removal. */
enum class edit_kind { publish, rename, clear_name, remove };
struct edit_request {
    edit_kind kind;
    uint32_t address;
    const uint8_t *mac;
    uint8_t source;
    const char *name;
    const char *hint;
    uint64_t receipt;      /* removal: only this lifetime */
    uint64_t *receipt_out; /* publication: the lifetime now in the table */
    uint64_t *binding_out; /* publication: that lifetime, retained */
};
int directory_edit(const edit_request &request);

/* The device label for a MAC, a device hint and a name, limited to capacity - 1 bytes. */
void device_label(const uint8_t mac[6], const char *hint, const char *name, char *out, size_t capacity);
/* Stored text limited to max_len - 1 bytes (at most 63). */
void store_limited(char *out, const char *text, uint32_t max_len);

/* Local identity (from subscriber.local) and host addresses. */
struct cJSON;
int local_identity_init(const cJSON *root, const cJSON *local);
void local_identity_drop();
void host_addresses_refresh();
void host_addresses_clear();
/* The current table's IPv4 addresses (network order): how many it holds. */
uint32_t host_addresses_copy_ipv4(uint32_t *ipv4, uint32_t capacity);
/* Whether mac (may be null) or one of the two addresses belongs to this machine. */
bool host_owns(const uint8_t *mac, const nv_ip_addr *src, const nv_ip_addr *dst);

/* Reconciliation state of the maintenance pass. */
void reconciliation_reset();
