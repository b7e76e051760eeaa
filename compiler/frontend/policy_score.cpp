#include "frontend/policy_score.h"

#include <cstring>

#include <mruby/array.h>
#include <mruby/hash.h>

#include "frontend/policy_elements.h"
#include "frontend/policy_ir.h"
#include "frontend/policy_reader.h"

// Runs inside the collection's protected step: nothing here may own an object with a
// destructor, since mruby unwinds by longjmp.
//
// The prelude hands most score properties over as [value, state, position] with the
// state 1 when it could read the value; the body keeps each property's position and
// verdict so the back end can word every diagnostic. A score never reads @positions.

namespace {

const char *const kTermOptions[] = {"where", "measures", "weight", "max", "repeated"};

// The value of `property` to use, or false when there is none: absent, not read by
// the prelude, or nil.
bool score_value(policy_reader *r, mrb_value hash, const char *property, nrc_policy_score_value *target,
                 mrb_value *value) {
    mrb_state *mrb = r->mrb;
    if (!mrb_hash_p(hash)) mrb_raise(mrb, E_TYPE_ERROR, "expected policy attributes");
    mrb_value triple;
    if (!nrc_policy_attr(r, hash, property, &triple)) return false;
    nrc_policy_require_elements(r, triple, 1);
    target->given = true;
    nrc_policy_require_elements(r, triple, 3);
    target->pos = nrc_policy_position(r, nrc_policy_element(r, triple, 2));
    mrb_value state = nrc_policy_element(r, triple, 1);
    if (!mrb_integer_p(state)) mrb_raise(mrb, E_TYPE_ERROR, "expected integer");
    if (mrb_integer(state) != 1) return false;
    *value = nrc_policy_element(r, triple, 0);
    target->valid = !mrb_nil_p(*value);
    return target->valid;
}

// [name, position] pairs: the attributes or term options given twice, or unknown.
void named_positions(policy_reader *r, mrb_value list, uint64_t *count, const char ***names,
                     nrc_policy_pos **positions) {
    mrb_state *mrb = r->mrb;
    if (!mrb_array_p(list)) mrb_raise(mrb, E_TYPE_ERROR, "invalid score declaration record");
    size_t n = static_cast<size_t>(RARRAY_LEN(list));
    *names = static_cast<const char **>(nrc_policy_alloc(r, n, sizeof(const char *)));
    *positions = static_cast<nrc_policy_pos *>(nrc_policy_alloc(r, n, sizeof(nrc_policy_pos)));
    for (size_t i = 0; i < n; ++i) {
        mrb_value pair = nrc_policy_element(r, list, static_cast<mrb_int>(i));
        nrc_policy_require_elements(r, pair, 2);
        (*names)[i] = nrc_policy_text(r, nrc_policy_element(r, pair, 0), false);
        (*positions)[i] = nrc_policy_position(r, nrc_policy_element(r, pair, 1));
    }
    *count = n;
}

void read_bands(policy_reader *r, nrc_policy_score &s, mrb_value list) {
    mrb_state *mrb = r->mrb;
    if (!mrb_array_p(list)) mrb_raise(mrb, E_TYPE_ERROR, "invalid score bands record");
    size_t n = static_cast<size_t>(RARRAY_LEN(list));
    s.bands = static_cast<nrc_policy_band *>(nrc_policy_alloc(r, n, sizeof(nrc_policy_band)));
    for (size_t i = 0; i < n; ++i) {
        mrb_value pair = nrc_policy_element(r, list, static_cast<mrb_int>(i));
        nrc_policy_require_elements(r, pair, 2);
        nrc_policy_band &b = s.bands[i];
        mrb_value rating = nrc_policy_element(r, pair, 0);
        if ((b.has_rating = !mrb_nil_p(rating))) b.rating = nrc_policy_integer(r, rating);
        mrb_value threshold = nrc_policy_element(r, pair, 1);
        if ((b.has_threshold = !mrb_nil_p(threshold))) b.threshold = nrc_policy_integer(r, threshold);
    }
    s.band_count = n;
}

// [name, args_ok, argument, limit, position]
void read_measure(policy_reader *r, nrc_policy_measure &m, mrb_value entry) {
    nrc_policy_require_elements(r, entry, 4);
    m.name = nrc_policy_text(r, nrc_policy_element(r, entry, 0), false);
    m.args_ok = nrc_policy_boolean(r, nrc_policy_element(r, entry, 1));
    m.pos = nrc_policy_position(r, nrc_policy_element(r, entry, 4));
    mrb_value argument = nrc_policy_element(r, entry, 2);
    if (!mrb_nil_p(argument)) {
        if (std::strcmp(m.name, "windows") == 0) {
            m.has_windows = true;
            m.windows = nrc_policy_integer(r, argument);
        } else if (std::strcmp(m.name, "distinct") == 0) {
            m.distinct = nrc_policy_text(r, argument, false);
        }
    }
    // false means a limit was written that the prelude could not take as a number.
    mrb_value limit = nrc_policy_element(r, entry, 3);
    m.limit_given = !mrb_nil_p(limit);
    m.limit_set = m.limit_given && !mrb_false_p(limit);
    if (m.limit_set) m.limit = nrc_policy_integer(r, limit);
}

// [name, position, label, options]
void read_term(policy_reader *r, nrc_policy_term &t, mrb_value entry) {
    mrb_state *mrb = r->mrb;
    nrc_policy_require_elements(r, entry, 1);
    t.name = nrc_policy_text(r, nrc_policy_element(r, entry, 0), false);
    t.pos = nrc_policy_position(r, nrc_policy_element(r, entry, 1));
    nrc_policy_move(r, t.pos);
    nrc_policy_require_elements(r, entry, 4);
    mrb_value label = nrc_policy_element(r, entry, 2);
    if (!mrb_nil_p(label)) t.label = nrc_policy_text(r, label, false);

    mrb_value options = nrc_policy_element(r, entry, 3);
    if (!mrb_hash_p(options)) mrb_raise(mrb, E_TYPE_ERROR, "expected policy attributes");
    nrc_policy_check_keys(r, options, kTermOptions, sizeof kTermOptions / sizeof kTermOptions[0]);

    mrb_value v;
    if (nrc_policy_attr(r, options, "where", &v)) t.where = nrc_policy_block(r, v);
    if (score_value(r, options, "weight", &t.weight_value, &v)) t.weight = nrc_policy_integer(r, v);
    if (score_value(r, options, "max", &t.max_value, &v)) t.max = nrc_policy_integer(r, v);
    if (nrc_policy_attr(r, options, "repeated", &v))
        named_positions(r, v, &t.repeated_count, &t.repeated, &t.repeated_pos);

    if (!nrc_policy_attr(r, options, "measures", &v)) return;
    if (!mrb_array_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "invalid score term record");
    size_t n = static_cast<size_t>(RARRAY_LEN(v));
    t.measures = static_cast<nrc_policy_measure *>(nrc_policy_alloc(r, n, sizeof(nrc_policy_measure)));
    for (size_t i = 0; i < n; ++i) {
        read_measure(r, t.measures[i], nrc_policy_element(r, v, static_cast<mrb_int>(i)));
        t.measure_count++;
    }
}

}  // namespace

void nrc_policy_read_score(policy_reader *r, nrc_policy_decl *d, mrb_value attributes, mrb_value) {
    mrb_state *mrb = r->mrb;
    nrc_policy_score &s = d->score;
    mrb_value v;

    if (score_value(r, attributes, "title", &s.title_value, &v)) s.title = nrc_policy_text(r, v, false);
    if (score_value(r, attributes, "scale", &s.scale_value, &v)) {
        nrc_policy_require_elements(r, v, 2);
        s.scale_low = nrc_policy_integer(r, nrc_policy_element(r, v, 0));
        s.scale_high = nrc_policy_integer(r, nrc_policy_element(r, v, 1));
    }
    if (score_value(r, attributes, "window", &s.window_value, &v)) s.window = nrc_policy_integer(r, v);
    if (score_value(r, attributes, "per", &s.per_value, &v)) s.per = nrc_policy_text(r, v, false);
    if (score_value(r, attributes, "capacity", &s.capacity_value, &v)) s.capacity = nrc_policy_integer(r, v);
    if (score_value(r, attributes, "eviction", &s.eviction_value, &v)) s.eviction = nrc_policy_text(r, v, false);
    if (score_value(r, attributes, "bands", &s.bands_value, &v)) read_bands(r, s, v);

    if (nrc_policy_attr(r, attributes, "repeated", &v))
        named_positions(r, v, &s.repeated_count, &s.repeated, &s.repeated_pos);
    if (nrc_policy_attr(r, attributes, "unknown", &v))
        named_positions(r, v, &s.unknown_count, &s.unknown, &s.unknown_pos);

    if (!nrc_policy_attr(r, attributes, "terms", &v)) return;
    if (!mrb_array_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "invalid score declaration record");
    size_t n = static_cast<size_t>(RARRAY_LEN(v));
    s.terms = static_cast<nrc_policy_term *>(nrc_policy_alloc(r, n, sizeof(nrc_policy_term)));
    for (size_t i = 0; i < n; ++i) {
        // A term's position is current only while that term is read.
        nrc_policy_move(r, d->pos);
        read_term(r, s.terms[i], nrc_policy_element(r, v, static_cast<mrb_int>(i)));
        s.term_count++;
    }
    nrc_policy_move(r, d->pos);
}
