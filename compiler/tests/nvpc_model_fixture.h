// Policy models built in C++ for the compiled policy encoder, covering what no source can
// lower yet (shapers, classifiers, maps, scores) and what no lowering would produce (shared
// nodes, cycles, unknown kinds), plus a small reader of the encoder's output.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "policy/nvpc/encode.h"
#include "signatures/le_bytes.h"
#include "verify/nvpolicy_format.h"

struct NvpcModel {
    std::deque<std::string> texts;
    std::deque<std::vector<nrc_policy_value>> value_lists;
    std::deque<std::vector<uint32_t>> child_lists;
    std::deque<nrc_policy_leaf> leaves;
    std::deque<std::vector<nrc_policy_str>> slug_lists;
    std::deque<std::vector<nrc_policy_classifier_value_record>> cvalue_lists;
    std::deque<std::vector<nrc_policy_band_record>> band_lists;
    std::deque<std::vector<nrc_policy_term_record>> term_lists;
    std::vector<nrc_policy_app_record> apps;
    std::vector<nrc_policy_relabel_record> relabels;
    std::vector<nrc_policy_chain_record> chains;
    std::vector<nrc_policy_rule_record> rules;
    std::vector<nrc_policy_condition> conditions;
    std::vector<nrc_policy_schedule_record> schedules;
    std::vector<nrc_policy_shaper_record> shapers;
    std::vector<nrc_policy_classifier_record> classifiers;
    std::vector<nrc_policy_map_record> maps;
    std::vector<nrc_policy_score_record> scores;
    nrc_policy_model m{};

    nrc_policy_str s(const std::string &text) {
        texts.push_back(text);
        return {texts.back().data(), texts.back().size()};
    }
    nrc_policy_value txt(const char *kind, const std::string &text) {
        nrc_policy_value v{};
        v.kind = s(kind);
        v.text = s(text);
        v.has_text = 1;
        return v;
    }
    nrc_policy_value num(const char *kind, uint32_t number) {
        nrc_policy_value v{};
        v.kind = s(kind);
        v.number = number;
        v.has_number = 1;
        return v;
    }
    nrc_policy_value cls(const std::string &classifier, const std::string &value) {
        nrc_policy_value v = txt("classifier_value", value);
        v.classifier = s(classifier);
        return v;
    }

    uint32_t leaf(const char *field, const char *op, std::vector<nrc_policy_value> values) {
        value_lists.push_back(std::move(values));
        leaves.push_back({s(field), s(op), value_lists.back().size(), value_lists.back().data()});
        conditions.push_back({s("leaf"), 0, nullptr, &leaves.back()});
        return static_cast<uint32_t>(conditions.size() - 1);
    }
    uint32_t port(uint32_t p) { return leaf("flow.dst_port", "eq", {num("port", p)}); }
    uint32_t branch(const char *kind, std::vector<uint32_t> children) {
        child_lists.push_back(std::move(children));
        conditions.push_back({s(kind), child_lists.back().size(), child_lists.back().data(), nullptr});
        return static_cast<uint32_t>(conditions.size() - 1);
    }
    uint32_t all(std::vector<uint32_t> children) { return branch("and", std::move(children)); }
    uint32_t any(std::vector<uint32_t> children) { return branch("or", std::move(children)); }

    void app(uint32_t id, const std::string &name, const std::string &slug, const std::string &category = "tools") {
        apps.push_back({id, s(name), s(slug), s(category)});
    }
    uint32_t chain(const std::string &name, int32_t position, const char *mode = "first-match") {
        chains.push_back({s(name), position, s(mode)});
        return static_cast<uint32_t>(chains.size() - 1);
    }
    nrc_policy_rule_record &rule(const std::string &name, uint32_t chain_index, int32_t position, uint32_t root,
                                 const char *action = "drop") {
        nrc_policy_rule_record r{};
        r.name = s(name);
        r.chain_index = chain_index;
        r.position = position;
        r.action = s(action);
        r.enabled = 1;
        r.condition_root = root;
        rules.push_back(r);
        return rules.back();
    }
    uint32_t schedule(uint8_t days, uint16_t start, uint16_t end, int16_t offset = 0) {
        schedules.push_back({days, 0, start, end, offset});
        return static_cast<uint32_t>(schedules.size() - 1);
    }
    uint32_t shaper(const std::string &name, uint32_t up, uint32_t down, uint8_t per = 0) {
        shapers.push_back({s(name), up, down, 0, per});
        return static_cast<uint32_t>(shapers.size() - 1);
    }
    nrc_policy_relabel_record &relabel(const std::string &name, int32_t priority, std::vector<std::string> slugs,
                                       nrc_policy_value target) {
        std::vector<nrc_policy_str> list;
        for (const auto &slug : slugs) list.push_back(s(slug));
        slug_lists.push_back(std::move(list));
        nrc_policy_relabel_record r{};
        r.name = s(name);
        r.priority = priority;
        r.replaced_app_slug_count = slug_lists.back().size();
        r.replaced_app_slugs = slug_lists.back().data();
        r.target_app = target;
        relabels.push_back(r);
        return relabels.back();
    }
    void classifier(const std::string &name, const char *mode,
                    std::vector<std::pair<std::string, uint32_t>> values) {
        std::vector<nrc_policy_classifier_value_record> list;
        for (const auto &[value, root] : values) list.push_back({s(value), root});
        cvalue_lists.push_back(std::move(list));
        classifiers.push_back({s(name), s(mode), cvalue_lists.back().size(), cvalue_lists.back().data()});
    }
    void map(const std::string &name, const char *key, const std::string &file, uint32_t capacity = 1024) {
        maps.push_back({s(name), s(key), s(file), capacity});
    }
    nrc_policy_term_record term(const std::string &name, const char *measure, uint32_t root) {
        nrc_policy_term_record t{};
        t.name = s(name);
        t.label = s("Label " + name);
        t.measure = s(measure);
        t.distinct_field = s("");
        t.weight = 1;
        t.max = 10;
        t.condition_root = root;
        return t;
    }
    nrc_policy_score_record &score(const std::string &name, std::vector<nrc_policy_term_record> terms) {
        band_lists.push_back({{1, 0}, {2, 10}, {3, 20}});
        term_lists.push_back(std::move(terms));
        nrc_policy_score_record r{};
        r.name = s(name);
        r.title = s("Title " + name);
        r.per = s("flow.src_ip");
        r.eviction = s("lru_sample_k");
        r.scale_min = 1;
        r.scale_max = 3;
        r.band_count = 3;
        r.bands = band_lists.back().data();
        r.window_seconds = 3600;
        r.capacity = 256;
        r.term_count = term_lists.back().size();
        r.terms = term_lists.back().data();
        scores.push_back(r);
        return scores.back();
    }

    const nrc_policy_model *model() {
        m = {};
        m.app_count = apps.size();
        m.apps = apps.data();
        m.relabel_count = relabels.size();
        m.relabels = relabels.data();
        m.chain_count = chains.size();
        m.chains = chains.data();
        m.rule_count = rules.size();
        m.rules = rules.data();
        m.condition_count = conditions.size();
        m.conditions = conditions.data();
        m.schedule_count = schedules.size();
        m.schedules = schedules.data();
        m.shaper_count = shapers.size();
        m.shapers = shapers.data();
        m.classifier_count = classifiers.size();
        m.classifiers = classifiers.data();
        m.map_count = maps.size();
        m.maps = maps.data();
        m.score_count = scores.size();
        m.scores = scores.data();
        return &m;
    }
};

// One encoder run: the bytes on success, else the diagnostic.
struct NvpcBuilt {
    bool ok = false;
    std::string message;
    std::string code;
    std::vector<uint8_t> bytes;
    nv_nvpolicy_verify_report report{};

    uint16_t version() const { return nrc_le_get_u16(bytes.data() + NVP_H_FORMAT_VERSION); }
    uint16_t section_count() const { return nrc_le_get_u16(bytes.data() + NVP_H_SECTION_COUNT); }
    std::vector<uint32_t> section_codes() const {
        std::vector<uint32_t> codes;
        for (uint16_t i = 0; i < section_count(); ++i)
            codes.push_back(nrc_le_get_u32(bytes.data() + NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * i));
        return codes;
    }
    // The payload of a section; null when the file has none of that code.
    const uint8_t *section(uint32_t code) const {
        for (uint16_t i = 0; i < section_count(); ++i) {
            const uint8_t *entry = bytes.data() + NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * i;
            if (nrc_le_get_u32(entry + NVP_D_TYPE) == code)
                return bytes.data() + nrc_le_get_u64(entry + NVP_D_FILE_OFFSET);
        }
        return nullptr;
    }
    uint32_t count(uint32_t code) const { return nrc_le_get_u32(section(code) + NVP_T_RECORD_COUNT); }
    const uint8_t *record(uint32_t code, uint32_t index) const {
        return section(code) + NVP_TABLE_HEADER_BYTES + index * nvp_record_bytes(code, NVP_VERSION_MAX);
    }
    uint32_t u32(uint32_t code, uint32_t index, uint32_t offset) const {
        return nrc_le_get_u32(record(code, index) + offset);
    }
    // The pooled string a string id names.
    std::string string(uint32_t id) const {
        const uint8_t *pool = section(NVP_SEC_STRING_POOL);
        const uint8_t *ref = pool + NVP_POOL_HEADER_BYTES + NVP_POOL_REF_BYTES * (id - 1);
        const uint8_t *data = pool + nrc_le_get_u32(pool + NVP_P_DATA_OFFSET);
        return std::string(reinterpret_cast<const char *>(data + nrc_le_get_u32(ref + NVP_REF_DATA_RELATIVE_OFFSET)),
                           nrc_le_get_u32(ref + NVP_REF_LENGTH));
    }
};

inline NvpcBuilt nvpc_build(NvpcModel &model, nrc_nvpc_limits limits = nrc_nvpc_default_limits(),
                            uint64_t bundle = 0) {
    NvpcBuilt out;
    nrc_nvpc_build_options options{bundle, limits};
    nrc_nvpc_output file{};
    nrc_diag diag{};
    out.ok = nrc_nvpc_build(model.model(), &options, &file, &out.report, &diag);
    if (diag.message) out.message.assign(diag.message, diag.message_len);
    if (diag.code) out.code = diag.code;
    if (file.bytes) out.bytes.assign(file.bytes, file.bytes + file.size);
    EXPECT_EQ(out.ok, file.bytes != nullptr);
    nrc_nvpc_output_clear(&file);
    nrc_diag_clear(&diag);
    return out;
}

// The smallest complete policy: one chain, one rule on one port.
inline void nvpc_minimal(NvpcModel &m) {
    uint32_t c = m.chain("main", 10);
    m.rule("block-telnet", c, 1, m.port(23));
}
