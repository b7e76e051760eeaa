/*
 * The names behind classifier value ids and score levels, kept for the four newest published
 * generations so records tagged shortly before a republication still resolve.
 */
#include <cstring>
#include <mutex>

#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_errno.h"

namespace {

constexpr uint32_t kSlots = 4;
constexpr uint32_t kClassifiers = 8;
constexpr uint32_t kValues = 256;
constexpr uint32_t kScores = 4;
constexpr uint32_t kLevels = 8;
constexpr uint32_t kNameBytes = 32;

struct generation_slot {
    uint32_t generation;
    uint32_t classifier_count;
    uint16_t value_counts[kClassifiers];
    char revision[17];
    char classifier_names[kClassifiers][kNameBytes];
    char value_names[kClassifiers][kValues][kNameBytes];
    uint32_t score_count;
    uint8_t level_counts[kScores];
    char score_names[kScores][kNameBytes];
    char level_names[kScores][kLevels][kNameBytes];
};

std::mutex g_dictionary_lock;
uint32_t g_dictionary_next_generation = 1;
uint32_t g_dictionary_next_slot = 0;
uint32_t g_dictionary_latest_generation = 0;
generation_slot g_dictionary_ring[kSlots];

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

/* Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF. */
bool valid_utf8(const unsigned char *s, uint32_t n) {
    for (uint32_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        uint32_t extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i <= extra || s[i + 1] < lo || s[i + 1] > hi) return false;
        for (uint32_t k = 2; k <= extra; k++)
            if (!continuation(s[i + k])) return false;
        i += extra + 1;
    }
    return true;
}

bool valid_name(const nv_dictionary_text &t) {
    if (t.text == nullptr || t.length < 1 || t.length >= kNameBytes) return false;
    if (std::memchr(t.text, '\0', t.length) != nullptr) return false;
    return valid_utf8(reinterpret_cast<const unsigned char *>(t.text), t.length);
}

bool valid_revision(const char *r) {
    for (int i = 0; i < 16; i++)
        if (!((r[i] >= '0' && r[i] <= '9') || (r[i] >= 'a' && r[i] <= 'f'))) return false;
    return r[16] == '\0';
}

bool valid(const nv_classifier_dictionary &d) {
    if (!valid_revision(d.revision) || d.classifier_count > kClassifiers || d.score_count > kScores) return false;
    for (uint32_t c = 0; c < d.classifier_count; c++) {
        const nv_dictionary_classifier &k = d.classifiers[c];
        if (!valid_name(k.name) || k.values == nullptr || k.value_count < 1 || k.value_count > kValues) return false;
        for (uint32_t v = 0; v < k.value_count; v++)
            if (!valid_name(k.values[v])) return false;
    }
    for (uint32_t s = 0; s < d.score_count; s++) {
        const nv_dictionary_score &k = d.scores[s];
        if (!valid_name(k.name) || k.levels == nullptr || k.level_count < 1 || k.level_count > kLevels) return false;
        for (uint32_t l = 0; l < k.level_count; l++)
            if (!valid_name(k.levels[l])) return false;
    }
    return true;
}

void copy_name(char (&out)[kNameBytes], const nv_dictionary_text &t) {
    std::memcpy(out, t.text, t.length);
    out[t.length] = '\0';
}

/* Under the lock. */
const generation_slot *find(uint32_t generation) {
    if (generation == 0) return nullptr;
    for (const generation_slot &s : g_dictionary_ring)
        if (s.generation == generation) return &s;
    return nullptr;
}

} /* namespace */

int nv_classifier_dictionary_publish(const nv_classifier_dictionary *dictionary, uint32_t *generation) {
    if (dictionary == nullptr || generation == nullptr || !valid(*dictionary)) return -NV_EINVAL;
    std::lock_guard<std::mutex> lock(g_dictionary_lock);
    const uint32_t g = g_dictionary_next_generation;
    if (g == 0) return -NV_EOVERFLOW;
    generation_slot &slot = g_dictionary_ring[g_dictionary_next_slot];
    g_dictionary_next_slot = (g_dictionary_next_slot + 1) % kSlots;
    std::memset(&slot, 0, sizeof slot);
    slot.generation = g;
    std::memcpy(slot.revision, dictionary->revision, sizeof slot.revision);
    slot.classifier_count = dictionary->classifier_count;
    for (uint32_t c = 0; c < dictionary->classifier_count; c++) {
        const nv_dictionary_classifier &k = dictionary->classifiers[c];
        copy_name(slot.classifier_names[c], k.name);
        slot.value_counts[c] = static_cast<uint16_t>(k.value_count);
        for (uint32_t v = 0; v < k.value_count; v++) copy_name(slot.value_names[c][v], k.values[v]);
    }
    slot.score_count = static_cast<uint32_t>(dictionary->score_count);
    for (uint32_t s = 0; s < slot.score_count; s++) {
        const nv_dictionary_score &k = dictionary->scores[s];
        copy_name(slot.score_names[s], k.name);
        slot.level_counts[s] = static_cast<uint8_t>(k.level_count);
        for (uint32_t l = 0; l < k.level_count; l++) copy_name(slot.level_names[s][l], k.levels[l]);
    }
    *generation = g;
    g_dictionary_latest_generation = g;
    g_dictionary_next_generation = g + 1;
    return 0;
}

uint32_t nv_classifier_dictionary_latest_generation(void) {
    std::lock_guard<std::mutex> lock(g_dictionary_lock);
    return g_dictionary_latest_generation;
}

void nv_classifier_dictionary_set_next_generation_for_test(uint32_t generation) {
    std::lock_guard<std::mutex> lock(g_dictionary_lock);
    g_dictionary_next_generation = generation;
}

int nv_classifier_dictionary_lookup(uint32_t generation, uint32_t classifier_index, uint32_t value,
                                    nv_classifier_value_name *out) {
    if (out == nullptr) return 0;
    std::memset(out, 0, sizeof *out);
    if (classifier_index >= kClassifiers || value == 0 || generation == 0) return 0;
    std::lock_guard<std::mutex> lock(g_dictionary_lock);
    const generation_slot *slot = find(generation);
    if (slot == nullptr || classifier_index >= slot->classifier_count || value > slot->value_counts[classifier_index])
        return 0;
    std::memcpy(out->revision, slot->revision, sizeof out->revision);
    std::memcpy(out->classifier, slot->classifier_names[classifier_index], kNameBytes);
    std::memcpy(out->value, slot->value_names[classifier_index][value - 1], kNameBytes);
    return 1;
}

int nv_classifier_dictionary_lookup_record(uint32_t generation, const uint16_t classifier_values[8],
                                           const nv_flow_score score_pairs[4], nv_dictionary_record_names *out) {
    if (out == nullptr) return 0;
    std::memset(out, 0, sizeof *out);
    bool classifiers_set = false, scores_set = false;
    for (uint32_t i = 0; classifier_values != nullptr && i < kClassifiers; i++) classifiers_set |= classifier_values[i] != 0;
    for (uint32_t i = 0; score_pairs != nullptr && i < kScores; i++) scores_set |= score_pairs[i].score != 0;
    out->classifiers_resolved = classifiers_set ? 0 : 1;
    out->scores_resolved = scores_set ? 0 : 1;
    if (!classifiers_set && !scores_set) return 1;

    std::lock_guard<std::mutex> lock(g_dictionary_lock);
    const generation_slot *slot = find(generation);
    if (classifiers_set) {
        bool resolved = true;
        for (uint32_t i = 0; i < kClassifiers && resolved; i++) {
            const uint16_t v = classifier_values[i];
            if (v == 0) continue;
            if (slot == nullptr || i >= slot->classifier_count || v > slot->value_counts[i]) {
                resolved = false;
                break;
            }
            std::memcpy(out->classifiers[i].name, slot->classifier_names[i], kNameBytes);
            std::memcpy(out->classifiers[i].value, slot->value_names[i][v - 1], kNameBytes);
        }
        if (!resolved) std::memset(out->classifiers, 0, sizeof out->classifiers);
        out->classifiers_resolved = resolved ? 1 : 0;
    }
    if (scores_set) {
        bool resolved = true;
        for (uint32_t k = 0; k < kScores && resolved; k++) {
            if (score_pairs[k].score == 0) continue;
            const uint8_t l = score_pairs[k].level;
            if (slot == nullptr || slot->score_count < k + 1 || l > slot->level_counts[k]) {
                resolved = false;
                break;
            }
            std::memcpy(out->score_names[k], slot->score_names[k], kNameBytes);
            if (l != 0) std::memcpy(out->level_names[k], slot->level_names[k][l - 1], kNameBytes);
        }
        if (!resolved) {
            std::memset(out->score_names, 0, sizeof out->score_names);
            std::memset(out->level_names, 0, sizeof out->level_names);
        }
        out->scores_resolved = resolved ? 1 : 0;
    }
    if ((classifiers_set && out->classifiers_resolved) || (scores_set && out->scores_resolved))
        std::memcpy(out->revision, slot->revision, sizeof out->revision);
    return out->classifiers_resolved && out->scores_resolved ? 1 : 0;
}
