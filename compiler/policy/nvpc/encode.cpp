// The encoder's entry: argument and ceiling checks, bounds, preparation, the exact size,
// emission, self-verification, the configured-ceiling check, and the hand-out of a copy.
#include "policy/nvpc/encode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "policy/nvpc/encode_state.h"
#include "signatures/le_bytes.h"

namespace nvpc {
namespace {

bool diag_held(const nrc_diag *diag) { return diag && (diag->message || diag->code); }

unsigned prepared_version(const Encoder *e) {
    bool vendor = false, category = false;
    for (uint64_t i = 0; i < e->condition_count; ++i) {
        if (e->conditions[i].kind != NVP_COND_LEAF) continue;
        vendor = vendor || e->conditions[i].field == NVP_FIELD_APP_VENDOR;
        category = category || e->conditions[i].field == NVP_FIELD_APP_CATEGORY;
    }
    if (e->counts.scores > 0 || vendor) return 9;
    if (e->counts.maps > 0) return 8;
    if (category) return 7;
    if (e->counts.classifiers > 0) return 6;
    return 5;
}

bool exact_size(Encoder *e, uint64_t *file_bytes) {
    Counts c = e->counts;
    c.conditions = e->condition_count;
    c.values = e->value_count;
    if (!project(c, pool_bytes(e->strings.count, e->strings.data_bytes), file_bytes)) {
        fail(e, "nvpolicy: file size projection overflows uint64");
        return false;
    }
    if (*file_bytes > NVP_FILE_MAX) {
        fail(e, "nvpolicy: projected file is %llu bytes, maximum is %u", static_cast<unsigned long long>(*file_bytes),
             unsigned{NVP_FILE_MAX});
        return false;
    }
    return true;
}

uint8_t *emit(Encoder *e, const Section *sections, uint64_t count, unsigned version, uint64_t bundle_id,
              uint64_t *offsets, uint64_t *file_bytes) {
    uint64_t sizes[NVP_SEC_LAST];
    for (uint64_t i = 0; i < count; ++i) sizes[i] = sections[i].size;
    if (!layout(count, sizes, offsets, file_bytes)) {
        fail(e, "nvpolicy: file size projection overflows uint64");
        return nullptr;
    }
    if (*file_bytes > NVP_FILE_MAX) {
        fail(e, "nvpolicy: encoded file is %llu bytes, maximum is %u", static_cast<unsigned long long>(*file_bytes),
             unsigned{NVP_FILE_MAX});
        return nullptr;
    }
    auto *file = static_cast<uint8_t *>(alloc(e, *file_bytes, 1));
    if (!file) return nullptr;
    memcpy(file + NVP_H_MAGIC, "NVPC", 4);
    nrc_le_put_u16(file + NVP_H_FORMAT_VERSION, static_cast<uint16_t>(version));
    nrc_le_put_u16(file + NVP_H_HEADER_BYTES, NVP_HEADER_BYTES);
    nrc_le_put_u32(file + NVP_H_FILE_BYTES, static_cast<uint32_t>(*file_bytes));
    nrc_le_put_u64(file + NVP_H_SOURCE_BUNDLE_ID, bundle_id);
    nrc_le_put_u16(file + NVP_H_CUSTOMER_ID_FIRST, NVP_CUSTOMER_ID_FIRST);
    nrc_le_put_u16(file + NVP_H_CUSTOMER_ID_LAST, NVP_CUSTOMER_ID_LAST);
    nrc_le_put_u16(file + NVP_H_SECTION_COUNT, static_cast<uint16_t>(count));
    nrc_le_put_u16(file + NVP_H_DIRECTORY_ENTRY_BYTES, NVP_DIR_ENTRY_BYTES);
    nrc_le_put_u32(file + NVP_H_SECTION_TABLE_OFFSET, NVP_DIR_OFFSET);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t *entry = file + NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * i;
        nrc_le_put_u32(entry + NVP_D_TYPE, sections[i].code);
        nrc_le_put_u32(entry + NVP_D_FLAGS, NVP_DIR_FLAG_REQUIRED);
        nrc_le_put_u64(entry + NVP_D_FILE_OFFSET, offsets[i]);
        nrc_le_put_u64(entry + NVP_D_PAYLOAD_SIZE, sections[i].size);
        nrc_le_put_u32(entry + NVP_D_PAYLOAD_CRC32C, nv_nvpolicy_crc32c(sections[i].bytes, sections[i].size));
        memcpy(file + offsets[i], sections[i].bytes, sections[i].size);
    }
    nrc_le_put_u64(file + NVP_H_CONTENT_FNV1A64, nv_nvpolicy_content_fnv1a64(file, *file_bytes));
    nrc_le_put_u32(file + NVP_H_HEADER_CRC32C, nv_nvpolicy_header_crc32c(file, *file_bytes));
    return file;
}

// The finding with the lowest file offset; on equal offsets the first offered stays.
struct Finding {
    nv_nvpolicy_verify_report report{};
    void offer(uint32_t section, int64_t record, const char *field, uint64_t offset, const char *message) {
        if (report.has_fault && report.offset <= offset) return;
        report = {};
        report.has_fault = true;
        report.code = NVP_RECORD_RANGE;
        report.section = section;
        report.section_name = nv_nvpolicy_section_name(section);
        report.record = record;
        report.field = field;
        report.offset = offset;
        snprintf(report.message, sizeof report.message, "%s", message);
    }
};

struct Ceilings {
    const Encoder *e;
    const uint64_t *section_offsets;  // by section code
    uint8_t *levels;                  // scratch, one per condition
    Finding finding;

    uint64_t count_field(uint32_t code) const { return section_offsets[code] + NVP_T_RECORD_COUNT; }
    uint64_t field(uint32_t code, uint64_t record, uint32_t offset) const {
        return section_offsets[code] + NVP_TABLE_HEADER_BYTES + record * nvp_record_bytes(code, NVP_VERSION_MAX) +
               offset;
    }
    void count(uint32_t code, uint64_t n, uint32_t limit, const char *message) {
        if (n > limit) finding.offer(code, -1, "record_count", count_field(code), message);
    }
    void tree(Range range) {
        const nrc_nvpc_limits &l = e->limits;
        if (range.count == 0) return;
        uint64_t leaves = 0;
        uint32_t depth = 0;
        levels[range.start] = 1;
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            const Condition &c = e->conditions[i];
            depth = levels[i] > depth ? levels[i] : depth;
            if (c.kind == NVP_COND_LEAF) {
                ++leaves;
                if (c.value_count > l.max_values_per_leaf)
                    finding.offer(NVP_SEC_CONDITIONS, i, "value_count",
                                  field(NVP_SEC_CONDITIONS, i, NVP_COND_VALUE_COUNT),
                                  "configured max_values_per_leaf exceeded");
                continue;
            }
            for (uint32_t k = 0; k < c.child_count; ++k) levels[c.first_child + k] = levels[i] + 1;
        }
        const uint64_t root = field(NVP_SEC_CONDITIONS, range.start, NVP_COND_KIND);
        if (leaves > l.max_conditions_per_rule)
            finding.offer(NVP_SEC_CONDITIONS, range.start, "kind", root, "configured max_conditions_per_rule exceeded");
        if (depth > l.max_condition_depth)
            finding.offer(NVP_SEC_CONDITIONS, range.start, "kind", root, "configured max_condition_depth exceeded");
    }
};

void check_ceilings(const Encoder *e, const uint64_t *section_offsets, uint8_t *levels, nv_nvpolicy_verify_report *out) {
    const nrc_nvpc_limits &l = e->limits;
    Ceilings c{e, section_offsets, levels, {}};
    c.count(NVP_SEC_RELABELS, e->relabel_count, l.max_relabels, "configured max_relabels exceeded");
    c.count(NVP_SEC_CHAINS, e->counts.chains, l.max_chains, "configured max_chains exceeded");
    c.count(NVP_SEC_RULES, e->counts.rules, l.max_rules, "configured max_rules exceeded");
    c.count(NVP_SEC_SHAPERS, e->counts.shapers, l.max_shapers, "configured max_shapers exceeded");
    if (e->counts.classifiers > 0) {
        c.count(NVP_SEC_CLASSIFIERS, e->counts.classifiers, l.max_classifiers, "configured max_classifiers exceeded");
        for (uint64_t i = 0; i < e->counts.classifiers; ++i)
            if (e->classifiers[i].value_count > l.max_classifier_values)
                c.finding.offer(NVP_SEC_CLASSIFIERS, static_cast<int64_t>(i), "value_count",
                                c.field(NVP_SEC_CLASSIFIERS, i, NVP_CLASSIFIER_VALUE_COUNT),
                                "configured max_classifier_values exceeded");
        for (uint64_t i = 0; i < e->classifier_value_count; ++i) c.tree(e->classifier_values[i].conditions);
    }
    if (e->counts.scores > 0) {
        c.count(NVP_SEC_SCORES, e->counts.scores, l.max_scores, "configured max_scores exceeded");
        for (uint64_t i = 0; i < e->counts.scores; ++i)
            if (e->scores[i].term_count > l.max_score_terms)
                c.finding.offer(NVP_SEC_SCORES, static_cast<int64_t>(i), "term_count",
                                c.field(NVP_SEC_SCORES, i, NVP_SCORE_TERM_COUNT), "configured max_score_terms exceeded");
    }
    for (uint64_t i = 0; i < e->term_count; ++i) c.tree(e->terms[i].conditions);
    for (uint64_t i = 0; i < e->relabel_count; ++i) c.tree(e->relabels[i].conditions);
    for (uint64_t i = 0; i < e->counts.rules; ++i) c.tree(e->rules[i].conditions);
    for (uint64_t i = 0; i < e->relabel_count; ++i)
        if (e->relabels[i].replaced_count > l.max_values_per_leaf)
            c.finding.offer(NVP_SEC_RELABELS, static_cast<int64_t>(i), "replaced_value_count",
                            c.field(NVP_SEC_RELABELS, i, NVP_RELABEL_REPLACED_VALUE_COUNT),
                            "configured max_values_per_leaf exceeded");
    *out = c.finding.report;
}

// "nvpolicy: CODE at 0xOFFSET (SECTION[index].field): message".
void render(Encoder *e, const nv_nvpolicy_verify_report &r) {
    char where[160] = "";
    if (r.section_name && r.section_name[0]) {
        char index[32] = "";
        if (r.record >= 0) snprintf(index, sizeof index, "[%lld]", static_cast<long long>(r.record));
        const bool named = r.field && r.field[0];
        snprintf(where, sizeof where, " (%s%s%s%s)", r.section_name, index, named ? "." : "", named ? r.field : "");
    }
    fail(e, "nvpolicy: %s at 0x%llx%s%s%s", nv_nvpolicy_verify_code_name(r.code),
         static_cast<unsigned long long>(r.offset), where, r.message[0] ? ": " : "", r.message);
}

bool build(Encoder *e, const nrc_nvpc_build_options *options, nrc_nvpc_output *output,
           nv_nvpolicy_verify_report *report) {
    uint64_t projected;
    if (!check_bounds(e) || !prepare(e) || !collect_pool(e) || !exact_size(e, &projected)) return false;
    Section sections[NVP_SEC_LAST];
    uint64_t count = 0;
    if (!encode_sections(e, sections, &count)) return false;
    const unsigned version = prepared_version(e);
    uint64_t offsets[NVP_SEC_LAST];
    uint64_t file_bytes = 0;
    uint8_t *file = emit(e, sections, count, version, options->source_bundle_id, offsets, &file_bytes);
    if (!file) return false;
    if (file_bytes != projected) {
        fail(e, "nvpolicy: internal file projection is %llu bytes, emitted file is %zu",
             static_cast<unsigned long long>(projected), static_cast<size_t>(file_bytes));
        return false;
    }
    nv_nvpolicy_verify_report found{};
    if (nv_nvpolicy_verify(file, file_bytes, &found) != NVP_OK) {
        if (report) *report = found;
        if (!found.has_fault) {
            fail_internal(e, "NVPC verifier failed without a fault");
            return false;
        }
        render(e, found);
        return false;
    }
    uint64_t by_code[NVP_SEC_LAST + 1] = {};
    for (uint64_t i = 0; i < count; ++i) by_code[sections[i].code] = offsets[i];
    auto *levels = static_cast<uint8_t *>(alloc(e, e->condition_count, 1));
    if (!levels) return false;
    check_ceilings(e, by_code, levels, &found);
    if (found.has_fault) {
        if (report) *report = found;
        render(e, found);
        return false;
    }
    output->bytes = static_cast<uint8_t *>(malloc(file_bytes));
    if (!output->bytes) {
        fail_internal(e, "out of memory");
        return false;
    }
    memcpy(output->bytes, file, file_bytes);
    output->size = file_bytes;
    return true;
}

}  // namespace
}  // namespace nvpc

bool nrc_nvpc_build(const nrc_policy_model *model, const nrc_nvpc_build_options *options, nrc_nvpc_output *output,
                    nv_nvpolicy_verify_report *report, nrc_diag *diag) {
    if (report) *report = {};
    if (nvpc::diag_held(diag)) return false;
    if (!model) {
        nrc_diag_set(diag, nullptr, 1, 1, nullptr, "nvpolicy: nil policy");
        return false;
    }
    if (!options || !output || output->bytes || output->size) {
        nrc_diag_set(diag, nullptr, 1, 1, "E_INTERNAL", "invalid NVPC build arguments");
        return false;
    }
    if (!nrc_nvpc_validate_limits(&options->limits, diag)) return false;
    nvpc::Encoder e{};
    e.diag = diag;
    e.model = model;
    e.limits = options->limits;
    bool ok = nvpc::build(&e, options, output, report);
    nrc_ir_clear(&e.arena);
    return ok;
}

void nrc_nvpc_output_clear(nrc_nvpc_output *output) {
    if (!output) return;
    free(output->bytes);
    output->bytes = nullptr;
    output->size = 0;
}
