#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frontend/text_helpers.h"
#include "policy/nvpc/encode_state.h"
#include "verify/nvpolicy_format.h"

namespace nvpc {

void vfail(Encoder *e, const char *format, va_list args) {
    if (e->failed) return;
    e->failed = true;
    if (nrc_diag_has_error(e->diag)) return;
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    char *text = length < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (!text) {
        nrc_diag_set(e->diag, nullptr, 1, 1, "E_INTERNAL", "out of memory");
        return;
    }
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    nrc_diag_set_n(e->diag, nullptr, 1, 1, nullptr, text, static_cast<size_t>(length));
    free(text);
}

void fail(Encoder *e, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfail(e, format, args);
    va_end(args);
}

void fail_internal(Encoder *e, const char *message) {
    if (e->failed) return;
    e->failed = true;
    if (!nrc_diag_has_error(e->diag)) nrc_diag_set(e->diag, nullptr, 1, 1, "E_INTERNAL", message);
}

void *alloc(Encoder *e, uint64_t count, size_t size) {
    if (e->failed) return nullptr;
    // A caller that may need zero elements still gets a block, so null always means failure.
    void *block = nrc_ir_alloc(&e->arena, count ? count : 1, size);
    if (!block) fail_internal(e, "out of memory");
    return block;
}

const char *format(Encoder *e, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char *text = length < 0 ? nullptr : static_cast<char *>(alloc(e, static_cast<uint64_t>(length) + 1, 1));
    if (!text) {
        fail_internal(e, "out of memory");
        return "";
    }
    va_start(args, format);
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    return text;
}

const char *quote(Encoder *e, nrc_policy_str text) {
    if (e->failed) return "";
    nrc_diag scratch{};
    const char *quoted = nrc_ir_quote_n(&e->arena, text.bytes, text.length, &scratch);
    nrc_diag_clear(&scratch);
    if (!quoted) {
        fail_internal(e, "out of memory");
        return "";
    }
    return quoted;
}

bool same(nrc_policy_str a, const char *text) {
    size_t n = strlen(text);
    return a.length == n && (n == 0 || memcmp(a.bytes, text, n) == 0);
}

int compare(nrc_policy_str a, nrc_policy_str b) {
    size_t n = a.length < b.length ? a.length : b.length;
    int c = n ? memcmp(a.bytes, b.bytes, n) : 0;
    if (c != 0) return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

unsigned model_version(const nrc_policy_model *model) {
    bool vendor = false, category = false;
    for (uint64_t i = 0; i < model->condition_count; ++i) {
        const nrc_policy_leaf *leaf = model->conditions[i].leaf;
        if (!leaf) continue;
        uint8_t field = field_code(leaf->field);
        vendor = vendor || field == NVP_FIELD_APP_VENDOR;
        category = category || field == NVP_FIELD_APP_CATEGORY;
    }
    if (model->score_count > 0 || vendor) return 9;
    if (model->map_count > 0) return 8;
    if (category) return 7;
    if (model->classifier_count > 0) return 6;
    return 5;
}

uint64_t pool_bytes(uint64_t string_count, uint64_t data_bytes) {
    return NVP_POOL_HEADER_BYTES + NVP_POOL_REF_BYTES * string_count + data_bytes;
}

bool project(const Counts &c, uint64_t pool, uint64_t *file_bytes) {
    struct Table {
        uint64_t count;
        uint32_t code;
        bool present;
    };
    const Table tables[] = {
        {c.apps, NVP_SEC_APPS, true},
        {c.relabels, NVP_SEC_RELABELS, true},
        {c.chains, NVP_SEC_CHAINS, true},
        {c.rules, NVP_SEC_RULES, true},
        {c.conditions, NVP_SEC_CONDITIONS, true},
        {c.values, NVP_SEC_VALUES, true},
        {c.schedules, NVP_SEC_SCHEDULES, true},
        {c.shapers, NVP_SEC_SHAPERS, true},
        {c.classifiers, NVP_SEC_CLASSIFIERS, c.classifiers > 0},
        {c.classifier_values, NVP_SEC_CLASSIFIER_VALUES, c.classifiers > 0},
        {c.maps, NVP_SEC_MAPS, c.maps > 0},
        {c.scores, NVP_SEC_SCORES, c.scores > 0},
        {c.terms, NVP_SEC_SCORE_TERMS, c.scores > 0},
    };
    uint64_t sizes[1 + sizeof tables / sizeof tables[0]];
    uint64_t n = 0;
    sizes[n++] = pool;
    for (const Table &t : tables) {
        if (!t.present) continue;
        uint64_t bytes;
        if (__builtin_mul_overflow(t.count, uint64_t{nvp_record_bytes(t.code, NVP_VERSION_MAX)}, &bytes) ||
            __builtin_add_overflow(bytes, uint64_t{NVP_TABLE_HEADER_BYTES}, &bytes))
            return false;
        sizes[n++] = bytes;
    }
    return layout(n, sizes, nullptr, file_bytes);
}

bool layout(uint64_t count, const uint64_t *sizes, uint64_t *offsets, uint64_t *file_bytes) {
    auto align = [](uint64_t value, uint64_t *out) {
        if (value > UINT64_MAX - (NVP_ALIGN - 1)) return false;
        *out = (value + NVP_ALIGN - 1) / NVP_ALIGN * NVP_ALIGN;
        return true;
    };
    uint64_t cursor;
    if (count >= kMaxSectionCount || !align(NVP_HEADER_BYTES + NVP_DIR_ENTRY_BYTES * count, &cursor)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (offsets) offsets[i] = cursor;
        uint64_t end;
        if (__builtin_add_overflow(cursor, sizes[i], &end) || !align(end, &cursor)) return false;
    }
    *file_bytes = cursor;
    return true;
}

}  // namespace nvpc
