#include "signatures/pools.h"

#include <stdlib.h>
#include <string.h>

#include "frontend/ir_arena.h"
#include "frontend/text_helpers.h"
#include "frontend/utf8.h"
#include "policy/sort.h"
#include "signatures/le_bytes.h"

namespace {

const char *pool_name(const nrc_abi9_pool *pool) { return pool->strings ? "STRING_POOL" : "BLOB_POOL"; }

int compare_bytes(const uint8_t *a, size_t al, const uint8_t *b, size_t bl) {
    size_t n = al < bl ? al : bl;
    int c = n ? memcmp(a, b, n) : 0;
    if (c != 0) return c;
    return al < bl ? -1 : al > bl ? 1 : 0;
}

uint64_t hash_bytes(const void *bytes, size_t length) { return nvsg_abi9_fnv1a64(bytes, length); }

// Position of the value in a frozen (sorted) pool, or count when absent.
size_t sorted_find(const nrc_abi9_pool *pool, const uint8_t *bytes, size_t length) {
    size_t lo = 0, hi = pool->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compare_bytes(pool->values[mid].bytes, pool->values[mid].length, bytes, length);
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return pool->count;
}

// Slot of the value in the open pool's index: a slot holding it, or the empty slot where
// it would go.
size_t index_slot(const nrc_abi9_pool *pool, const uint8_t *bytes, size_t length) {
    size_t mask = pool->index_slots - 1;
    for (size_t slot = hash_bytes(bytes, length) & mask;; slot = (slot + 1) & mask) {
        uint64_t entry = pool->index[slot];
        if (entry == 0) return slot;
        const nrc_abi9_value &v = pool->values[entry - 1];
        if (v.length == length && (length == 0 || memcmp(v.bytes, bytes, length) == 0)) return slot;
    }
}

bool grow_index(nrc_abi9_pool *pool, nrc_diag *diag) {
    size_t slots = pool->index_slots ? pool->index_slots * 2 : 64;
    if (slots < pool->index_slots || slots > SIZE_MAX / sizeof(uint64_t)) {
        nrc_abi9_internal(diag, "abi9: allocation size overflow");
        return false;
    }
    auto *index = static_cast<uint64_t *>(calloc(slots, sizeof(uint64_t)));
    if (!index) {
        nrc_abi9_internal(diag, "abi9: out of memory");
        return false;
    }
    free(pool->index);
    pool->index = index;
    pool->index_slots = slots;
    for (size_t i = 0; i < pool->count; ++i) {
        const nrc_abi9_value &v = pool->values[i];
        pool->index[index_slot(pool, v.bytes, v.length)] = i + 1;
    }
    return true;
}

bool pool_less(void *data, uint64_t i, uint64_t j) {
    auto *values = static_cast<nrc_abi9_value *>(data);
    return compare_bytes(values[i].bytes, values[i].length, values[j].bytes, values[j].length) < 0;
}

void pool_swap(void *data, uint64_t i, uint64_t j) {
    auto *values = static_cast<nrc_abi9_value *>(data);
    nrc_abi9_value t = values[i];
    values[i] = values[j];
    values[j] = t;
}

void owner_text(char *out, size_t size, uint32_t section, uint32_t record, uint32_t field) {
    const a9_section *info = nrc_abi9_section_info(section);
    if (info) snprintf(out, size, "%s[%u]+%u", info->name, record, field);
    else snprintf(out, size, "0x%04x[%u]+%u", section, record, field);
}

bool table_payload(uint32_t section, size_t record_count, const void *records, size_t length,
                   bool copy, nrc_abi9_payload *out, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    const a9_section *info = nrc_abi9_section_info(section);
    if (!info) {
        nrc_abi9_error(diag, "abi9: unknown section type 0x%04x", section);
        return false;
    }
    if (info->kind != A9_KIND_TABLE) {
        nrc_abi9_error(diag, "abi9: section %s is not a typed table", info->name);
        return false;
    }
    if (copy) {
        if (record_count > SIZE_MAX / info->record_bytes || length != record_count * info->record_bytes) {
            nrc_abi9_error(diag, "abi9: section %s has %zu record bytes, want %u records * %u bytes",
                           info->name, length, static_cast<unsigned>(record_count), info->record_bytes);
            return false;
        }
        if (length != 0 && !records) {
            nrc_abi9_error(diag, "abi9: missing typed-table record bytes");
            return false;
        }
    }
    unsigned __int128 records_bytes = static_cast<unsigned __int128>(record_count) * info->record_bytes;
    if (records_bytes > UINT32_MAX) {
        unsigned long long shown = records_bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(records_bytes);
        nrc_abi9_error(diag, "abi9: section %s records_bytes %llu exceeds u32", info->name, shown);
        return false;
    }
    uint64_t size = A9_TABLE_HEADER_BYTES + static_cast<uint64_t>(records_bytes);
    if (size > A9_FILE_MAX) {
        nrc_abi9_error(diag, "abi9: section %s payload %llu exceeds the %u byte file limit", info->name,
                       static_cast<unsigned long long>(size), static_cast<unsigned>(A9_FILE_MAX));
        return false;
    }
    auto *bytes = static_cast<uint8_t *>(calloc(size, 1));
    if (!bytes) {
        nrc_abi9_internal(diag, "abi9: out of memory");
        return false;
    }
    memcpy(bytes + A9_T_MAGIC, "NVT9", 4);
    nrc_le_put_u16(bytes + A9_T_VERSION, 1);
    nrc_le_put_u16(bytes + A9_T_HEADER_BYTES, A9_TABLE_HEADER_BYTES);
    nrc_le_put_u16(bytes + A9_T_RECORD_BYTES, static_cast<uint16_t>(info->record_bytes));
    nrc_le_put_u32(bytes + A9_T_RECORD_COUNT, static_cast<uint32_t>(record_count));
    nrc_le_put_u32(bytes + A9_T_RECORDS_OFFSET, A9_TABLE_HEADER_BYTES);
    nrc_le_put_u32(bytes + A9_T_RECORDS_BYTES, static_cast<uint32_t>(records_bytes));
    if (copy && length) memcpy(bytes + A9_TABLE_HEADER_BYTES, records, length);
    out->bytes = bytes;
    out->size = size;
    return true;
}

}  // namespace

bool nrc_abi9_reserve(void **items, size_t *capacity, size_t needed, size_t size, nrc_diag *diag) {
    if (needed <= *capacity) return true;
    size_t cap = *capacity ? *capacity : 16;
    while (cap < needed) cap = cap > SIZE_MAX / 2 ? needed : cap * 2;
    if (size == 0 || cap > SIZE_MAX / size) {
        nrc_abi9_internal(diag, "abi9: allocation size overflow");
        return false;
    }
    void *grown = realloc(*items, cap * size);
    if (!grown) {
        nrc_abi9_internal(diag, "abi9: out of memory");
        return false;
    }
    *items = grown;
    *capacity = cap;
    return true;
}

bool nrc_abi9_utf8(const void *bytes, size_t length) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        size_t width;
        uint32_t cp = nrc_utf8_decode(p, length, &width);
        if (cp == kNrcReplacement && width == 1) return false;
        p += width;
        length -= width;
    }
    return true;
}

char *nrc_abi9_quote(const void *bytes, size_t length, nrc_diag *diag) {
    nrc_ir arena{};
    nrc_diag local{};
    char *quoted = nrc_ir_quote_n(&arena, static_cast<const char *>(bytes), length, &local);
    char *copy = quoted ? strdup(quoted) : nullptr;
    nrc_ir_clear(&arena);
    nrc_diag_clear(&local);
    if (!copy) nrc_abi9_internal(diag, "abi9: out of memory");
    return copy;
}

bool nrc_abi9_pool_add(nrc_abi9_pool *pool, const void *bytes, size_t length, bool operational,
                       nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    const auto *b = static_cast<const uint8_t *>(bytes);
    if (length != 0 && !b) {
        nrc_abi9_error(diag, "abi9: missing pool value bytes");
        return false;
    }
    if (pool->strings) {
        const void *nul = length ? memchr(b, 0, length) : nullptr;
        if ((operational && nul) || !nrc_abi9_utf8(b, length)) {
            char *q = nrc_abi9_quote(b, length, diag);
            if (!q) return false;
            if (operational && nul)
                nrc_abi9_error(diag, "abi9: operational STRING_POOL value contains U+0000 at byte %zu: %s",
                               static_cast<size_t>(static_cast<const uint8_t *>(nul) - b), q);
            else
                nrc_abi9_error(diag, "abi9: STRING_POOL value is not valid UTF-8: %s", q);
            free(q);
            return false;
        }
    }
    if (pool->frozen) {
        if (sorted_find(pool, b, length) != pool->count) return true;
        if (pool->strings) {
            char *q = nrc_abi9_quote(b, length, diag);
            if (!q) return false;
            nrc_abi9_error(diag, "abi9: STRING_POOL is frozen; cannot add %s", q);
            free(q);
        } else {
            nrc_abi9_error(diag, "abi9: BLOB_POOL is frozen; cannot add %zu bytes", length);
        }
        return false;
    }
    if (pool->index && pool->index[index_slot(pool, b, length)] != 0) return true;
    if (pool->count >= UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: pool reference count exceeds u32");
        return false;
    }
    if ((pool->count + 1) * 2 > pool->index_slots && !grow_index(pool, diag)) return false;
    void *items = pool->values;
    if (!nrc_abi9_reserve(&items, &pool->capacity, pool->count + 1, sizeof(nrc_abi9_value), diag)) return false;
    pool->values = static_cast<nrc_abi9_value *>(items);
    uint8_t *copy = nullptr;
    if (length) {
        copy = static_cast<uint8_t *>(malloc(length));
        if (!copy) {
            nrc_abi9_internal(diag, "abi9: out of memory");
            return false;
        }
        memcpy(copy, b, length);
    }
    pool->values[pool->count] = {copy, length};
    pool->index[index_slot(pool, b, length)] = ++pool->count;
    return true;
}

void nrc_abi9_pool_freeze(nrc_abi9_pool *pool) {
    if (pool->frozen) return;
    nrc_sort_go(pool->count, pool_less, pool_swap, pool->values);
    free(pool->index);
    pool->index = nullptr;
    pool->index_slots = 0;
    pool->frozen = true;
}

bool nrc_abi9_pool_id(nrc_abi9_pool *pool, const void *bytes, size_t length, uint32_t *out_id,
                      nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    const auto *b = static_cast<const uint8_t *>(bytes);
    if (length != 0 && !b) {
        nrc_abi9_error(diag, "abi9: missing pool value bytes");
        return false;
    }
    nrc_abi9_pool_freeze(pool);
    size_t at = sorted_find(pool, b, length);
    if (at != pool->count) {
        *out_id = static_cast<uint32_t>(at + 1);
        return true;
    }
    if (pool->strings) {
        char *q = nrc_abi9_quote(b, length, diag);
        if (!q) return false;
        nrc_abi9_error(diag, "abi9: STRING_POOL has no entry for %s", q);
        free(q);
    } else {
        nrc_abi9_error(diag, "abi9: BLOB_POOL has no entry for %zu bytes", length);
    }
    return false;
}

bool nrc_abi9_pool_payload(nrc_abi9_pool *pool, nrc_abi9_payload *out, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    nrc_abi9_pool_freeze(pool);
    const size_t terminator = pool->strings ? 1 : 0;
    uint64_t data = 0;
    for (size_t i = 0; i < pool->count; ++i) {
        size_t n = pool->values[i].length;
        if (n > UINT32_MAX - terminator) {
            nrc_abi9_error(diag, "abi9: %s value of %zu bytes exceeds u32", pool_name(pool), n);
            return false;
        }
        if (data > UINT64_MAX - n - terminator) {
            nrc_abi9_error(diag, "abi9: pool data size overflow");
            return false;
        }
        data += n + terminator;
    }
    if (pool->count > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: pool reference count %zu exceeds u32", pool->count);
        return false;
    }
    uint64_t data_offset = A9_POOL_HEADER_BYTES + uint64_t{A9_POOL_REF_BYTES} * pool->count;
    if (data_offset > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: pool data_offset %llu exceeds u32", static_cast<unsigned long long>(data_offset));
        return false;
    }
    if (data > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: pool data_bytes %llu exceeds u32", static_cast<unsigned long long>(data));
        return false;
    }
    uint64_t size = data_offset + data;
    if (size > A9_FILE_MAX) {
        nrc_abi9_error(diag, "abi9: pool payload %llu exceeds the %u byte file limit",
                       static_cast<unsigned long long>(size), static_cast<unsigned>(A9_FILE_MAX));
        return false;
    }
    auto *bytes = static_cast<uint8_t *>(calloc(size, 1));
    if (!bytes) {
        nrc_abi9_internal(diag, "abi9: out of memory");
        return false;
    }
    memcpy(bytes + A9_P_MAGIC, "NVP9", 4);
    nrc_le_put_u16(bytes + A9_P_VERSION, 1);
    nrc_le_put_u16(bytes + A9_P_HEADER_BYTES, A9_POOL_HEADER_BYTES);
    nrc_le_put_u16(bytes + A9_P_REF_BYTES, A9_POOL_REF_BYTES);
    nrc_le_put_u32(bytes + A9_P_REF_COUNT, static_cast<uint32_t>(pool->count));
    nrc_le_put_u32(bytes + A9_P_REFS_OFFSET, A9_POOL_HEADER_BYTES);
    nrc_le_put_u32(bytes + A9_P_DATA_OFFSET, static_cast<uint32_t>(data_offset));
    nrc_le_put_u32(bytes + A9_P_DATA_BYTES, static_cast<uint32_t>(data));
    uint32_t offset = 0;
    for (size_t i = 0; i < pool->count; ++i) {
        const nrc_abi9_value &v = pool->values[i];
        uint8_t *ref = bytes + A9_POOL_HEADER_BYTES + A9_POOL_REF_BYTES * i;
        nrc_le_put_u32(ref, offset);
        nrc_le_put_u32(ref + 4, static_cast<uint32_t>(v.length));
        if (v.length) memcpy(bytes + data_offset + offset, v.bytes, v.length);
        offset += static_cast<uint32_t>(v.length + terminator);
    }
    out->bytes = bytes;
    out->size = size;
    return true;
}

void nrc_abi9_pool_clear(nrc_abi9_pool *pool) {
    for (size_t i = 0; i < pool->count; ++i) free(pool->values[i].bytes);
    free(pool->values);
    free(pool->index);
    *pool = nrc_abi9_pool{};
}

bool nrc_abi9_u32_append(nrc_abi9_u32_array *array, uint64_t owner, uint32_t field_offset,
                         const uint32_t *values, size_t count, nrc_abi9_range *out, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    if (count == 0) {
        *out = {0, 0};
        return true;
    }
    uint32_t section = static_cast<uint32_t>(owner), record = static_cast<uint32_t>(owner >> 32);
    if (array->has_owner) {
        bool after = section != array->owner_section ? section > array->owner_section
                     : record != array->owner_record ? record > array->owner_record
                                                     : field_offset > array->owner_field;
        if (!after) {
            char now[64], before[64];
            owner_text(now, sizeof now, section, record, field_offset);
            owner_text(before, sizeof before, array->owner_section, array->owner_record, array->owner_field);
            nrc_abi9_error(diag, "abi9: U32_POOL range %s is not after %s in canonical owner order", now, before);
            return false;
        }
    }
    if (count > UINT32_MAX || array->count + count > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: U32_POOL length %llu exceeds u32",
                       static_cast<unsigned long long>(array->count) + count);
        return false;
    }
    if (!values) {
        nrc_abi9_error(diag, "abi9: missing U32_POOL values");
        return false;
    }
    void *items = array->values;
    if (!nrc_abi9_reserve(&items, &array->capacity, array->count + count, sizeof(uint32_t), diag)) return false;
    array->values = static_cast<uint32_t *>(items);
    memcpy(array->values + array->count, values, count * sizeof(uint32_t));
    *out = {static_cast<uint32_t>(array->count), static_cast<uint32_t>(count)};
    array->count += count;
    array->has_owner = true;
    array->owner_section = section;
    array->owner_record = record;
    array->owner_field = field_offset;
    return true;
}

bool nrc_abi9_u64_append(nrc_abi9_u64_array *array, uint32_t kv_table, const uint64_t *writer,
                         size_t writer_count, const uint64_t *reader, size_t reader_count,
                         uint32_t out[4], nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    if (kv_table != array->next_kv_table) {
        nrc_abi9_error(diag, "abi9: U64_POOL expects KV table index %u, got %u", array->next_kv_table, kv_table);
        return false;
    }
    if (writer_count != reader_count) {
        nrc_abi9_error(diag,
                       "abi9: KV table %u has %zu writer and %zu reader auth words; both are "
                       "ceil(auth_signature_count/64)",
                       kv_table, writer_count, reader_count);
        return false;
    }
    size_t n = writer_count;
    if (n >= (size_t{1} << 31) || array->count + 2 * n > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: U64_POOL length %llu exceeds u32",
                       static_cast<unsigned long long>(array->count) + 2ull * n);
        return false;
    }
    if (n != 0 && (!writer || !reader)) {
        nrc_abi9_error(diag, "abi9: missing U64_POOL values");
        return false;
    }
    if (n != 0) {
        void *items = array->values;
        if (!nrc_abi9_reserve(&items, &array->capacity, array->count + 2 * n, sizeof(uint64_t), diag)) return false;
        array->values = static_cast<uint64_t *>(items);
        uint32_t first = static_cast<uint32_t>(array->count);
        memcpy(array->values + array->count, writer, n * sizeof(uint64_t));
        memcpy(array->values + array->count + n, reader, n * sizeof(uint64_t));
        array->count += 2 * n;
        out[0] = first;
        out[1] = static_cast<uint32_t>(n);
        out[2] = first + static_cast<uint32_t>(n);
        out[3] = static_cast<uint32_t>(n);
    } else {
        out[0] = out[1] = out[2] = out[3] = 0;
    }
    array->next_kv_table = kv_table + 1;
    return true;
}

bool nrc_abi9_u32_payload(const nrc_abi9_u32_array *array, nrc_abi9_payload *out, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    if (array->count > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: U%u_POOL record count %zu exceeds u32", 32u, array->count);
        return false;
    }
    if (array->count && !array->values) {
        nrc_abi9_error(diag, "abi9: missing scalar pool values");
        return false;
    }
    if (!table_payload(A9_U32_POOL, array->count, nullptr, 0, false, out, diag)) return false;
    for (size_t i = 0; i < array->count; ++i)
        nrc_le_put_u32(out->bytes + A9_TABLE_HEADER_BYTES + 4 * i, array->values[i]);
    return true;
}

bool nrc_abi9_u64_payload(const nrc_abi9_u64_array *array, nrc_abi9_payload *out, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    if (array->count > UINT32_MAX) {
        nrc_abi9_error(diag, "abi9: U%u_POOL record count %zu exceeds u32", 64u, array->count);
        return false;
    }
    if (array->count && !array->values) {
        nrc_abi9_error(diag, "abi9: missing scalar pool values");
        return false;
    }
    if (!table_payload(A9_U64_POOL, array->count, nullptr, 0, false, out, diag)) return false;
    for (size_t i = 0; i < array->count; ++i)
        nrc_le_put_u64(out->bytes + A9_TABLE_HEADER_BYTES + 8 * i, array->values[i]);
    return true;
}

void nrc_abi9_u32_clear(nrc_abi9_u32_array *array) {
    free(array->values);
    *array = nrc_abi9_u32_array{};
}

void nrc_abi9_u64_clear(nrc_abi9_u64_array *array) {
    free(array->values);
    *array = nrc_abi9_u64_array{};
}

bool nrc_abi9_table_alloc(uint32_t section, size_t record_count, nrc_abi9_payload *out, nrc_diag *diag) {
    return table_payload(section, record_count, nullptr, 0, false, out, diag);
}

bool nrc_abi9_typed_table(uint32_t section, size_t record_count, const void *records, size_t length,
                          nrc_abi9_payload *out, nrc_diag *diag) {
    return table_payload(section, record_count, records, length, true, out, diag);
}
