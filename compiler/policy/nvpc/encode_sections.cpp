// The string pool of the prepared policy and the encoders of the typed tables: each
// section is allocated once at its final size and written field by field.
#include <string.h>

#include "policy/nvpc/encode_state.h"
#include "signatures/le_bytes.h"
#include "signatures/pools.h"

namespace nvpc {
namespace {

bool pool_text(Encoder *e, nrc_policy_str text) {
    if (e->failed) return false;
    if (!nrc_abi9_utf8(text.bytes, text.length)) {
        fail(e, "nvpolicy: string pool value is not valid UTF-8");
        return false;
    }
    if (text.length && memchr(text.bytes, 0, text.length)) {
        fail(e, "nvpolicy: string pool value contains U+0000");
        return false;
    }
    return add_string(e, text);
}

bool is_text_kind(uint8_t kind) {
    return kind == NVP_VK_APP_SLUG || kind == NVP_VK_HOSTNAME || kind == NVP_VK_TEXT || kind == NVP_VK_CATEGORY_SLUG;
}

}  // namespace

uint8_t *table(Encoder *e, Section *out, uint32_t code, uint64_t count) {
    const uint32_t width = nvp_record_bytes(code, NVP_VERSION_MAX);
    out->code = code;
    out->size = NVP_TABLE_HEADER_BYTES + count * width;
    out->bytes = static_cast<uint8_t *>(alloc(e, out->size, 1));
    if (!out->bytes) return nullptr;
    uint8_t *h = out->bytes;
    memcpy(h + NVP_T_MAGIC, "NVT1", 4);
    nrc_le_put_u16(h + NVP_T_TABLE_VERSION, 1);
    nrc_le_put_u16(h + NVP_T_HEADER_BYTES, NVP_TABLE_HEADER_BYTES);
    nrc_le_put_u16(h + NVP_T_RECORD_BYTES, static_cast<uint16_t>(width));
    nrc_le_put_u32(h + NVP_T_RECORD_COUNT, static_cast<uint32_t>(count));
    nrc_le_put_u32(h + NVP_T_RECORDS_OFFSET, NVP_TABLE_HEADER_BYTES);
    nrc_le_put_u32(h + NVP_T_RECORDS_BYTES, static_cast<uint32_t>(count * width));
    return h + NVP_TABLE_HEADER_BYTES;
}

namespace {

// Narrow fields take values the verifier bounds far below their width; a value that would
// not fit is written as the largest the field holds, so the verifier refuses it instead of
// seeing a wrapped, valid-looking number.
uint16_t u16_or_max(uint64_t v) { return v > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(v); }

bool encode_apps(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_APPS, e->counts.apps);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.apps; ++i, r += NVP_APPS_BYTES) {
        const nrc_policy_app_record &a = *e->apps[i];
        if (a.id > UINT16_MAX) {
            fail(e, "nvpolicy: app ID %u cannot be represented", a.id);
            return false;
        }
        nrc_le_put_u16(r + NVP_APP_APP_ID, static_cast<uint16_t>(a.id));
        nrc_le_put_u32(r + NVP_APP_NAME_STR_ID, string_id(e, a.name));
        nrc_le_put_u32(r + NVP_APP_SLUG_STR_ID, string_id(e, a.slug));
        nrc_le_put_u32(r + NVP_APP_CATEGORY_STR_ID, string_id(e, a.category));
    }
    return true;
}

bool encode_relabels(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_RELABELS, e->relabel_count);
    if (!r) return false;
    for (uint64_t i = 0; i < e->relabel_count; ++i, r += NVP_RELABELS_BYTES) {
        const Relabel &l = e->relabels[i];
        nrc_le_put_u32(r + NVP_RELABEL_NAME_STR_ID, string_id(e, l.record->name));
        nrc_le_put_u32(r + NVP_RELABEL_PRIORITY_I32, static_cast<uint32_t>(l.record->priority));
        nrc_le_put_u32(r + NVP_RELABEL_REPLACED_VALUE_START, l.replaced_start);
        nrc_le_put_u32(r + NVP_RELABEL_REPLACED_VALUE_COUNT, l.replaced_count);
        nrc_le_put_u32(r + NVP_RELABEL_CONDITION_START, l.conditions.start);
        nrc_le_put_u32(r + NVP_RELABEL_CONDITION_COUNT, l.conditions.count);
        nrc_le_put_u32(r + NVP_RELABEL_CONDITION_ROOT_PLUS1, l.record->has_condition ? l.conditions.start + 1 : 0);
        nrc_le_put_u32(r + NVP_RELABEL_TARGET_VALUE_INDEX, l.target_index);
        nrc_le_put_u32(r + NVP_RELABEL_FLAGS, l.record->replaces_dns ? NVP_RELABEL_FLAG_REPLACES_DNS : 0);
    }
    return true;
}

bool encode_chains(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_CHAINS, e->counts.chains);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.chains; ++i, r += NVP_CHAINS_BYTES) {
        const Chain &c = e->chains[i];
        nrc_le_put_u32(r + NVP_CHAIN_NAME_STR_ID, string_id(e, c.record->name));
        nrc_le_put_u32(r + NVP_CHAIN_POSITION_I32, static_cast<uint32_t>(c.record->position));
        r[NVP_CHAIN_MODE] = same(c.record->mode, "match-all")     ? NVP_CHAIN_MODE_MATCH_ALL
                            : same(c.record->mode, "first-match") ? NVP_CHAIN_MODE_FIRST_MATCH
                                                                  : 0;
        nrc_le_put_u32(r + NVP_CHAIN_RULE_START, c.rule_start);
        nrc_le_put_u32(r + NVP_CHAIN_RULE_COUNT, c.rule_count);
    }
    return true;
}

bool encode_rules(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_RULES, e->counts.rules);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.rules; ++i, r += NVP_RULES_BYTES) {
        const Rule &u = e->rules[i];
        const nrc_policy_rule_record &rec = *u.record;
        nrc_le_put_u32(r + NVP_RULE_NAME_STR_ID, string_id(e, rec.name));
        nrc_le_put_u32(r + NVP_RULE_CHAIN_INDEX, u.chain_index);
        nrc_le_put_u32(r + NVP_RULE_POSITION_I32, static_cast<uint32_t>(rec.position));
        r[NVP_RULE_ACTION] = same(rec.action, "drop")      ? NVP_RULE_ACTION_DROP
                             : same(rec.action, "shape")   ? NVP_RULE_ACTION_SHAPE
                             : same(rec.action, "observe") ? NVP_RULE_ACTION_OBSERVE
                                                           : 0;
        r[NVP_RULE_FLAGS] = rec.enabled ? NVP_RULE_FLAG_ENABLED : 0;
        nrc_le_put_u16(r + NVP_RULE_SHAPER_INDEX_PLUS1, u16_or_max(u.shaper_plus1));
        nrc_le_put_u32(r + NVP_RULE_SCHEDULE_INDEX_PLUS1, u.schedule_plus1);
        nrc_le_put_u32(r + NVP_RULE_CONDITION_START, u.conditions.start);
        nrc_le_put_u32(r + NVP_RULE_CONDITION_COUNT, u.conditions.count);
        nrc_le_put_u32(r + NVP_RULE_CONDITION_ROOT, u.conditions.start);
        nrc_le_put_u64(r + NVP_RULE_EXPIRES_AT, rec.expires_at);
        nrc_le_put_u64(r + NVP_RULE_STARTS_AT, rec.starts_at);
    }
    return true;
}

bool encode_conditions(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_CONDITIONS, e->condition_count);
    if (!r) return false;
    for (uint64_t i = 0; i < e->condition_count; ++i, r += NVP_CONDITIONS_BYTES) {
        const Condition &c = e->conditions[i];
        r[NVP_COND_KIND] = c.kind;
        r[NVP_COND_FIELD] = c.field;
        r[NVP_COND_OP] = c.op;
        nrc_le_put_u32(r + NVP_COND_FIRST_CHILD, c.first_child);
        nrc_le_put_u32(r + NVP_COND_CHILD_COUNT, c.child_count);
        nrc_le_put_u32(r + NVP_COND_VALUE_START, c.value_start);
        nrc_le_put_u32(r + NVP_COND_VALUE_COUNT, c.value_count);
    }
    return true;
}

bool encode_schedules(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_SCHEDULES, e->counts.schedules);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.schedules; ++i, r += NVP_SCHEDULES_BYTES) {
        const nrc_policy_schedule_record &s = *e->schedules[i];
        r[NVP_SCHED_DAY_MASK] = s.day_mask;
        nrc_le_put_u16(r + NVP_SCHED_START_MINUTES, s.start_minutes);
        nrc_le_put_u16(r + NVP_SCHED_END_MINUTES, s.end_minutes);
        nrc_le_put_u16(r + NVP_SCHED_UTC_OFFSET_MINUTES_I16, static_cast<uint16_t>(s.utc_offset_minutes));
    }
    return true;
}

bool encode_shapers(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_SHAPERS, e->counts.shapers);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.shapers; ++i, r += NVP_SHAPERS_BYTES) {
        const nrc_policy_shaper_record &s = *e->shapers[i];
        nrc_le_put_u32(r + NVP_SHAPER_NAME_STR_ID, string_id(e, s.name));
        nrc_le_put_u32(r + NVP_SHAPER_UP_KBIT, s.up_kbit);
        nrc_le_put_u32(r + NVP_SHAPER_DOWN_KBIT, s.down_kbit);
        nrc_le_put_u32(r + NVP_SHAPER_BURST_BYTES, s.burst_bytes);
        r[NVP_SHAPER_PER_MASK] = s.per_mask;
    }
    return true;
}

bool encode_classifiers(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_CLASSIFIERS, e->counts.classifiers);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.classifiers; ++i, r += NVP_CLASSIFIERS_BYTES) {
        const Classifier &c = e->classifiers[i];
        nrc_le_put_u32(r + NVP_CLASSIFIER_NAME_STR_ID, string_id(e, c.record->name));
        r[NVP_CLASSIFIER_MODE] = same(c.record->mode, "latest") ? NVP_CLASSIFIER_MODE_LATEST : NVP_CLASSIFIER_MODE_FIRST;
        nrc_le_put_u16(r + NVP_CLASSIFIER_VALUE_COUNT, u16_or_max(c.value_count));
        nrc_le_put_u32(r + NVP_CLASSIFIER_VALUE_START, c.value_start);
    }
    return true;
}

bool encode_classifier_values(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_CLASSIFIER_VALUES, e->classifier_value_count);
    if (!r) return false;
    for (uint64_t i = 0; i < e->classifier_value_count; ++i, r += NVP_CLASSIFIER_VALUES_BYTES) {
        const ClassifierValue &v = e->classifier_values[i];
        nrc_le_put_u32(r + NVP_CVALUE_NAME_STR_ID, string_id(e, v.record->name));
        nrc_le_put_u32(r + NVP_CVALUE_CLASSIFIER_INDEX, v.classifier_index);
        nrc_le_put_u32(r + NVP_CVALUE_CONDITION_START, v.conditions.start);
        nrc_le_put_u32(r + NVP_CVALUE_CONDITION_COUNT, v.conditions.count);
        nrc_le_put_u32(r + NVP_CVALUE_CONDITION_ROOT, v.conditions.start);
    }
    return true;
}

bool encode_maps(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_MAPS, e->counts.maps);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.maps; ++i, r += NVP_MAPS_BYTES) {
        const Map &m = e->maps[i];
        nrc_le_put_u32(r + NVP_MAP_NAME_STR_ID, string_id(e, m.record->name));
        nrc_le_put_u32(r + NVP_MAP_FILE_STR_ID, string_id(e, m.record->file));
        r[NVP_MAP_KEY_KIND] = m.key_kind;
        nrc_le_put_u32(r + NVP_MAP_CAPACITY, m.record->capacity);
    }
    return true;
}

bool encode_scores(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_SCORES, e->counts.scores);
    if (!r) return false;
    for (uint64_t i = 0; i < e->counts.scores; ++i, r += NVP_SCORES_BYTES) {
        const Score &s = e->scores[i];
        const nrc_policy_score_record &rec = *s.record;
        nrc_le_put_u32(r + NVP_SCORE_NAME_STR_ID, string_id(e, rec.name));
        nrc_le_put_u32(r + NVP_SCORE_TITLE_STR_ID, string_id(e, rec.title));
        r[NVP_SCORE_SCALE_MIN] = rec.scale_min;
        r[NVP_SCORE_SCALE_MAX] = rec.scale_max;
        r[NVP_SCORE_BAND_COUNT] = static_cast<uint8_t>(rec.band_count);
        r[NVP_SCORE_EVICTION] = NVP_SCORE_EVICTION_LRU_SAMPLE_K;
        nrc_le_put_u32(r + NVP_SCORE_WINDOW_SECONDS, rec.window_seconds);
        nrc_le_put_u32(r + NVP_SCORE_CAPACITY, rec.capacity);
        r[NVP_SCORE_PER_FIELD] = s.per_field;
        r[NVP_SCORE_PER_KEY_TYPE] = s.per_key_type;
        nrc_le_put_u16(r + NVP_SCORE_PER_KEY_BYTES, s.per_key_bytes);
        nrc_le_put_u32(r + NVP_SCORE_TERM_START, s.term_start);
        nrc_le_put_u16(r + NVP_SCORE_TERM_COUNT, u16_or_max(s.term_count));
        for (uint64_t b = 0; b < rec.band_count; ++b) {
            nrc_le_put_u32(r + NVP_SCORE_BAND_THRESHOLD + 4 * b, rec.bands[b].threshold);
            r[NVP_SCORE_BAND_RATING + b] = rec.bands[b].rating;
        }
    }
    return true;
}

bool encode_terms(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_SCORE_TERMS, e->term_count);
    if (!r) return false;
    for (uint64_t i = 0; i < e->term_count; ++i, r += NVP_SCORE_TERMS_BYTES) {
        const Term &t = e->terms[i];
        const nrc_policy_term_record &rec = *t.record;
        nrc_le_put_u32(r + NVP_TERM_NAME_STR_ID, string_id(e, rec.name));
        nrc_le_put_u32(r + NVP_TERM_LABEL_STR_ID, string_id(e, rec.label));
        nrc_le_put_u32(r + NVP_TERM_SCORE_INDEX, t.score_index);
        r[NVP_TERM_MEASURE] = t.measure;
        if (t.measure == NVP_MEASURE_DISTINCT) {
            r[NVP_TERM_DISTINCT_FIELD] = t.distinct_field;
            nrc_le_put_u16(r + NVP_TERM_DISTINCT_LIMIT, u16_or_max(rec.distinct_limit));
        }
        if (t.measure == NVP_MEASURE_WINDOWS) nrc_le_put_u32(r + NVP_TERM_WINDOW_SECONDS, rec.window_seconds);
        nrc_le_put_u32(r + NVP_TERM_WEIGHT, rec.weight);
        nrc_le_put_u32(r + NVP_TERM_MAX, rec.max);
        nrc_le_put_u32(r + NVP_TERM_CONDITION_START, t.conditions.start);
        nrc_le_put_u32(r + NVP_TERM_CONDITION_COUNT, t.conditions.count);
        nrc_le_put_u32(r + NVP_TERM_CONDITION_ROOT, t.conditions.start);
    }
    return true;
}

bool encode_pool(Encoder *e, Section *out) {
    const StringSet &set = e->strings;
    out->code = NVP_SEC_STRING_POOL;
    out->size = pool_bytes(set.count, set.data_bytes);
    out->bytes = static_cast<uint8_t *>(alloc(e, out->size, 1));
    if (!out->bytes) return false;
    uint8_t *p = out->bytes;
    const uint32_t data_offset = static_cast<uint32_t>(NVP_POOL_HEADER_BYTES + NVP_POOL_REF_BYTES * set.count);
    memcpy(p + NVP_P_MAGIC, "NVP1", 4);
    nrc_le_put_u16(p + NVP_P_POOL_VERSION, 1);
    nrc_le_put_u16(p + NVP_P_HEADER_BYTES, NVP_POOL_HEADER_BYTES);
    nrc_le_put_u16(p + NVP_P_REF_BYTES, NVP_POOL_REF_BYTES);
    nrc_le_put_u32(p + NVP_P_STRING_COUNT, static_cast<uint32_t>(set.count));
    nrc_le_put_u32(p + NVP_P_REFS_OFFSET, NVP_POOL_HEADER_BYTES);
    nrc_le_put_u32(p + NVP_P_DATA_OFFSET, data_offset);
    nrc_le_put_u32(p + NVP_P_DATA_BYTES, static_cast<uint32_t>(set.data_bytes));
    uint32_t relative = 0;
    for (size_t i = 0; i < set.count; ++i) {
        const nrc_policy_str &s = set.items[i];
        uint8_t *ref = p + NVP_POOL_HEADER_BYTES + NVP_POOL_REF_BYTES * i;
        nrc_le_put_u32(ref + NVP_REF_DATA_RELATIVE_OFFSET, relative);
        nrc_le_put_u32(ref + NVP_REF_LENGTH, static_cast<uint32_t>(s.length));
        if (s.length) memcpy(p + data_offset + relative, s.bytes, s.length);
        relative += static_cast<uint32_t>(s.length) + 1;
    }
    return true;
}

}  // namespace

bool collect_pool(Encoder *e) {
    auto add = [e](nrc_policy_str text) { return pool_text(e, text); };
    for (uint64_t i = 0; i < e->counts.apps; ++i)
        if (!add(e->apps[i]->name) || !add(e->apps[i]->slug) || !add(e->apps[i]->category)) return false;
    for (uint64_t i = 0; i < e->relabel_count; ++i)
        if (!add(e->relabels[i].record->name)) return false;
    for (uint64_t i = 0; i < e->counts.chains; ++i)
        if (!add(e->chains[i].record->name)) return false;
    for (uint64_t i = 0; i < e->counts.rules; ++i)
        if (!add(e->rules[i].record->name)) return false;
    for (uint64_t i = 0; i < e->counts.shapers; ++i)
        if (!add(e->shapers[i]->name)) return false;
    for (uint64_t i = 0; i < e->counts.classifiers; ++i)
        if (!add(e->classifiers[i].record->name)) return false;
    for (uint64_t i = 0; i < e->classifier_value_count; ++i)
        if (!add(e->classifier_values[i].record->name)) return false;
    for (uint64_t i = 0; i < e->counts.maps; ++i)
        if (!add(e->maps[i].record->name) || !add(e->maps[i].record->file)) return false;
    for (uint64_t i = 0; i < e->counts.scores; ++i)
        if (!add(e->scores[i].record->name) || !add(e->scores[i].record->title)) return false;
    for (uint64_t i = 0; i < e->term_count; ++i)
        if (!add(e->terms[i].record->name) || !add(e->terms[i].record->label)) return false;
    for (uint64_t i = 0; i < e->value_count; ++i) {
        const nrc_policy_value &v = *e->values[i].value;
        const uint8_t kind = value_kind(v.kind);
        if (!is_text_kind(kind)) continue;
        if (!v.has_text) {
            fail(e, "nvpolicy: %s value has no text", nrc_nvpc_value_name(kind));
            return false;
        }
        if (!add(v.text)) return false;
    }
    return true;
}

bool encode_sections(Encoder *e, Section *sections, uint64_t *count) {
    uint64_t n = 0;
    bool ok = encode_pool(e, &sections[n++]) && encode_apps(e, &sections[n++]) &&
              encode_relabels(e, &sections[n++]) && encode_chains(e, &sections[n++]) &&
              encode_rules(e, &sections[n++]) && encode_conditions(e, &sections[n++]) &&
              encode_values(e, &sections[n++]) && encode_schedules(e, &sections[n++]) &&
              encode_shapers(e, &sections[n++]);
    if (ok && e->counts.classifiers > 0)
        ok = encode_classifiers(e, &sections[n++]) && encode_classifier_values(e, &sections[n++]);
    if (ok && e->counts.maps > 0) ok = encode_maps(e, &sections[n++]);
    if (ok && e->counts.scores > 0) ok = encode_scores(e, &sections[n++]) && encode_terms(e, &sections[n++]);
    *count = n;
    return ok;
}

}  // namespace nvpc
