/* The classifier and score names of a record as JSON members, or as compact pairs for
 * delimited text (CSV, TOON, the terminal). */
#include <cstring>

#include "base/hex.h"
#include "base/jsonw.h"
#include "nv/nv_flowlog_json.h"

namespace {

int fail(char *out, size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return -1;
}

int finish(jsonw *w, char *out, size_t size) {
    if (w->overflow) return fail(out, size);
    return static_cast<int>(w->len);
}

/* Pair text: control bytes as \xHH, and the given separators behind a backslash. */
void append_pair_text(jsonw *w, const char *text, size_t max_length, const char *specials) {
    const size_t n = strnlen(text, max_length);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            const char esc[4] = {'\\', 'x', hex_digit_lower(c >> 4), hex_digit_lower(c)};
            jsonw_append_raw_bytes(w, esc, 4);
        } else if (c == '\\' || std::strchr(specials, c) != nullptr) {
            const char esc[2] = {'\\', static_cast<char>(c)};
            jsonw_append_raw_bytes(w, esc, 2);
        } else {
            jsonw_append_raw_bytes(w, text + i, 1);
        }
    }
}

} /* namespace */

int nv_backend_classifiers_json(const nv_flowlog_names *names, char *out, size_t size) {
    if (names == nullptr || out == nullptr || size == 0) return fail(out, size);
    jsonw w;
    jsonw_init(&w, out, size);
    if (names->classifier_unresolved == 1) {
        jsonw_append_raw(&w, "null");
        return finish(&w, out, size);
    }
    if (names->classifier_count > NV_FLOWLOG_CLASSIFIERS) return fail(out, size);
    jsonw_append_raw(&w, "{");
    for (unsigned i = 0; i < names->classifier_count; ++i) {
        const nv_flowlog_classifier_name &c = names->classifiers[i];
        if (i > 0) jsonw_append_raw(&w, ",");
        jsonw_append_escaped_text(&w, c.name, sizeof c.name);
        jsonw_append_raw(&w, ":");
        jsonw_append_escaped_text(&w, c.value, sizeof c.value);
    }
    jsonw_append_raw(&w, "}");
    return finish(&w, out, size);
}

int nv_backend_scores_json(const nv_flowlog_names *names, char *out, size_t size) {
    if (names == nullptr || out == nullptr || size == 0 || names->score_count > NV_FLOWLOG_SCORES)
        return fail(out, size);
    jsonw w;
    jsonw_init(&w, out, size);
    jsonw_append_raw(&w, "{");
    for (unsigned i = 0; i < names->score_count; ++i) {
        const nv_flowlog_score_name &s = names->scores[i];
        if (i > 0) jsonw_append_raw(&w, ",");
        jsonw_append_escaped_text(&w, s.name, sizeof s.name);
        jsonw_appendf(&w, ":{\"rating\":%u,\"term\":", s.rating);
        jsonw_append_escaped_text(&w, s.term, sizeof s.term);
        jsonw_append_raw(&w, "}");
    }
    jsonw_append_raw(&w, "}");
    return finish(&w, out, size);
}

int nv_backend_classifiers_pairs(const nv_flowlog_names *names, char *out, size_t size) {
    if (names == nullptr || out == nullptr || size == 0 || names->classifier_count > NV_FLOWLOG_CLASSIFIERS)
        return fail(out, size);
    jsonw w;
    jsonw_init(&w, out, size);
    for (unsigned i = 0; i < names->classifier_count; ++i) {
        const nv_flowlog_classifier_name &c = names->classifiers[i];
        if (i > 0) jsonw_append_raw(&w, ";");
        append_pair_text(&w, c.name, sizeof c.name, ";=");
        jsonw_append_raw(&w, "=");
        append_pair_text(&w, c.value, sizeof c.value, ";=");
    }
    return finish(&w, out, size);
}

int nv_backend_scores_pairs(const nv_flowlog_names *names, char *out, size_t size) {
    if (names == nullptr || out == nullptr || size == 0 || names->score_count > NV_FLOWLOG_SCORES)
        return fail(out, size);
    jsonw w;
    jsonw_init(&w, out, size);
    for (unsigned i = 0; i < names->score_count; ++i) {
        const nv_flowlog_score_name &s = names->scores[i];
        if (i > 0) jsonw_append_raw(&w, ";");
        append_pair_text(&w, s.name, sizeof s.name, ":;=");
        jsonw_appendf(&w, "=%u:", s.rating);
        append_pair_text(&w, s.term, sizeof s.term, ":;=");
    }
    return finish(&w, out, size);
}
