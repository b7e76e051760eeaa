#include "plugin/nvsg_load_failures.h"

#include <cstring>

#include "nv/nv_app_registry.h"
#include "nv/nv_nvsg_load_failure.h"
#include "plugin/app_registry_state.h"

const char *const g_load_failure_reasons[kNvsgLoadFailureReasons] = {
    "bundle_open_failed",
    "bundle_stat_failed",
    "bundle_not_regular",
    "bundle_invalid_file_size",
    "bundle_map_failed",
    "bundle_invalid_header_magic",
    "bundle_invalid_header_flags",
    "bundle_invalid_header_timestamp",
    "bundle_invalid_header_uuid",
    "bundle_invalid_header_body_size",
    "bundle_invalid_header_body_hash",
    "bundle_invalid_header_crc",
    "bundle_invalid_header_reserved",
    "bundle_invalid_directory_bounds",
    "bundle_invalid_directory_order",
    "bundle_invalid_directory_flags",
    "bundle_invalid_section_presence",
    "bundle_invalid_section_alignment",
    "bundle_invalid_section_overlap",
    "bundle_invalid_section_crc",
    "bundle_invalid_padding_nonzero",
    "bundle_invalid_table_header",
    "bundle_invalid_pool_header",
    "bundle_invalid_pool_reference",
    "bundle_invalid_pool_canonical",
    "bundle_invalid_record_reserved",
    "bundle_invalid_record_enum",
    "bundle_invalid_record_flags",
    "bundle_invalid_record_range",
    "bundle_invalid_record_reference",
    "bundle_invalid_record_canonical",
    "bundle_invalid_identity_duplicate",
    "bundle_invalid_graph_invalid",
    "bundle_invalid_metadata_invalid",
    "bundle_invalid_field_contract",
    "bundle_invalid_kv_contract",
    "bundle_invalid_matcher_ac",
    "bundle_invalid_matcher_hostname",
    "bundle_invalid_manifest_mismatch",
    "bundle_invalid_packet_work",
    "runtime_incompatible_abi_epoch",
    "runtime_incompatible_language_epoch",
    "runtime_incompatible_app_id_slug_changed",
    "runtime_incompatible_app_slug_id_changed",
    "runtime_incompatible_field_type_changed",
    "runtime_incompatible_field_storage_changed",
    "runtime_incompatible_field_index_reassigned",
    "runtime_incompatible_actor_kind_changed",
    "runtime_incompatible_runtime_field_catalog",
    "app_id_ceiling",
    "capture_name_ceiling",
    "kv_auth_signature_ceiling",
    "trigger_sequence_wrap_restart_required",
    "generation_wrap_restart_required",
    "kv_memory",
    "bundle_owner_allocation_failed",
    "post_settle_metric_registry_full",
    "app_registry_prepare_failed",
    "bundle_nvpolicy_incompatible",
    "kv_migration_invariant",
};

std::atomic<uint64_t> g_load_failure_counts[kNvsgLoadFailureReasons];

namespace {

int reason_index(const char *reason, size_t length) {
    if (reason == nullptr || length == 0) return -1;
    for (size_t i = 0; i < kNvsgLoadFailureReasons; i++)
        if (std::strlen(g_load_failure_reasons[i]) == length &&
            std::memcmp(g_load_failure_reasons[i], reason, length) == 0)
            return static_cast<int>(i);
    return -1;
}

void record(const char *reason, size_t length) {
    const int index = reason_index(reason, length);
    if (index < 0) app_registry_violation("signature load failure recorded with an unknown reason");
    g_load_failure_counts[index].fetch_add(1, std::memory_order_relaxed);
}

} /* namespace */

int nv_nvsg_load_failure_reason_is_known_engine_internal(const char *reason, size_t length) {
    return reason_index(reason, length) >= 0 ? 1 : 0;
}

void nv_nvsg_load_failure_record_engine_internal(const char *reason, size_t length) { record(reason, length); }

void nv_nvsg_load_failure_record_internal(const void *capability, const char *reason, size_t length) {
    if (!nv_app_registry_producer_capability_is_live_private(capability))
        app_registry_violation("signature load failure recorded without the live producer capability");
    record(reason, length);
}

/* This runtime offers no metrics writer to render into, so the family writes nothing. */
void nv_nvsg_load_failure_prometheus_emit_engine_internal(nv_prom_writer *) {}
