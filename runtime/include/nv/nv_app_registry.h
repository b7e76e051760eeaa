/*
 * The application registry: names, categories and vendors of the 16-bit application ids.
 * Reserved ids have built-in names; all other names are borrowed from the one producer's
 * tables (the signatures plug-in), which the producer publishes and takes back after the next
 * publication. Readers hold a reader slot, are online while they read and copy names out in
 * short copy windows. Calls marked as preconditions end the process when broken.
 */
#ifndef NV_APP_REGISTRY_H
#define NV_APP_REGISTRY_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_APP_NAME_BYTES 48
#define NV_APP_TEXT_BYTES 256
#define NV_APP_REGISTRY_MAX_READERS 64
#define NV_APP_REGISTRY_MAX_ENTRIES 65536u
#define NV_APP_CATEGORY_VIEW_VERSION 2u
#define NV_APP_CATEGORY_MAX_SLUGS 64u

/* One application id of a view: ordinal 0 marks an absent id; present ids carry 1, 2, 3, ...
 * in id order and a 1-based index into the name spans. */
typedef struct nv_app_entry {
    uint32_t ordinal;
    uint32_t name_id;
    uint64_t reserved;
} nv_app_entry;

typedef struct nv_app_span {
    uint32_t offset;
    uint32_t length;
} nv_app_span;

/* The producer's application table, borrowed from publication until it is reclaimed. */
typedef struct nv_app_view {
    const void *producer;
    const nv_app_entry *entries; /* indexed by application id */
    uint32_t entry_count;        /* at most 65536; 0 exactly without entries */
    uint32_t name_count;
    const nv_app_span *name_spans;
    const char *name_bytes;
    uint64_t name_bytes_length;
    uint64_t total_bytes; /* memory the view occupies, reported while it awaits reclamation */
    uint64_t reserved;
} nv_app_view;

/* Categories (slugs joined with "/") and the vendor of one application id. */
typedef struct nv_app_category_record {
    uint32_t first_slug; /* index into the slug indexes */
    uint32_t slug_count; /* at most 64 */
    uint32_t vendor;     /* 1-based string id, 0 for none */
    uint32_t reserved;
} nv_app_category_record;

typedef struct nv_app_category_view {
    uint32_t version; /* 2 */
    uint32_t size;    /* 96, the size of this record */
    const void *producer;
    const nv_app_category_record *records; /* indexed like the view's entries */
    uint32_t record_count;
    uint32_t slug_index_count;
    const uint32_t *slug_indexes; /* 1-based string ids */
    uint32_t string_count;
    uint32_t reserved0;
    const nv_app_span *string_spans;
    const char *string_bytes;
    uint64_t string_bytes_length;
    uint64_t total_bytes;
    uint64_t reserved1;
    uint64_t reserved2;
} nv_app_category_view;

/* What a publication hands back: the view it replaced and the token to reclaim it with. */
typedef struct nv_app_registry_retired {
    const nv_app_view *view;
    uint64_t token;
} nv_app_registry_retired;

/* Called with each application id and its name (48 bytes); returns non-zero to go on. */
typedef int (*nv_app_registry_iter_fn)(uint16_t app_id, const char *name, void *context);

/* Readers. */
/* 0; 1 when already initialised; -22 for a count outside 1..64. */
NV_API int nv_app_registry_init(uint32_t reader_slots);
NV_API void nv_app_registry_shutdown(void);
/* A free reader slot now owned by the calling thread, or -1. */
NV_API int32_t nv_app_registry_thread_alloc_slot(void);
NV_API void nv_app_registry_thread_free_slot(int32_t slot);
/* The owner of a reader slot is online while it reads and offline while it may block. */
NV_API void nv_app_registry_thread_online(int32_t slot);
NV_API void nv_app_registry_thread_offline(int32_t slot);
NV_API void nv_app_registry_quiescent(int32_t slot);
NV_API int nv_app_registry_control_slot_bind_internal(int32_t slot);
NV_API void nv_app_registry_control_slot_unbind_internal(int32_t slot);
NV_API int nv_app_registry_current_thread_has_reader_internal(void);
/* 0 and the name (reserved, published or "unknown"); -22 without output; -1 without an online
 * slot (output zeroed). */
NV_API int nv_app_name_copy(uint16_t app_id, char out[NV_APP_NAME_BYTES]);
/* 0 after the walk; -22 without fn; -1 when the caller has no online slot. */
NV_API int nv_app_registry_iter_copy(nv_app_registry_iter_fn fn, void *context);
/* Inside a walk: the application's categories joined with "/" or its vendor, into 256 bytes;
 * 0, 1 when cut short, -22 without output, -1 outside a walk. */
NV_API int nv_app_registry_iter_category_copy(uint16_t app_id, char out[NV_APP_TEXT_BYTES]);
NV_API int nv_app_registry_iter_vendor_copy(uint16_t app_id, char out[NV_APP_TEXT_BYTES]);
NV_API uint64_t nv_app_registry_pending_reclaim_bytes(void);
NV_API uint64_t nv_app_registry_publish_total(void);
NV_API int nv_app_id_is_sdk_reserved(uint16_t app_id);

/* The producer; every call takes the capability first. */
NV_API const void *nv_app_registry_producer_acquire_internal(void);
NV_API void nv_app_registry_producer_release_internal(const void *capability);
/* 0; -1 not the live capability; -16 a view is prepared; -35 a retired view awaits
 * reclamation; -22 the view breaks a rule. A null view prepares the withdrawal of all names. */
NV_API int nv_app_registry_prepare_borrowed_internal(const void *capability, const nv_app_view *view);
/* 0; -1 not the live capability; -22 not the prepared view or a rule broken; -16 a category
 * is prepared; -45 unknown version or size. */
NV_API int nv_app_registry_prepare_category_internal(const void *capability, const nv_app_view *view,
                                                     const nv_app_category_view *category);
NV_API void nv_app_registry_cancel_borrowed_internal(const void *capability, const nv_app_view *view);
NV_API int nv_app_registry_publication_begin_internal(const void *capability, const nv_app_view *view);
NV_API int nv_app_registry_publish_borrowed_internal(const void *capability, const nv_app_view *view,
                                                     nv_app_registry_retired *retired_out);
NV_API void nv_app_registry_publication_end_internal(const void *capability);
NV_API void nv_app_registry_publication_abort_internal(const void *capability, const nv_app_view *view);
/* 1 when the registry no longer refers to the retired view (the pair is cleared). */
NV_API int nv_app_registry_retire_try_reclaim_internal(const void *capability, nv_app_registry_retired *retired);
/* 1 when capability is the live producer capability, else 0. */
NV_API int nv_app_registry_producer_capability_is_live_private(const void *capability);
NV_API int nv_app_registry_producer_in_publication_context_private(const void *capability);
NV_API int nv_app_registry_producer_has_view_private(const void *capability);

NV_EXTERN_C_END

#endif
