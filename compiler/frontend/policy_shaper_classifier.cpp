#include "frontend/policy_shaper_classifier.h"

#include <mruby/array.h>

#include "frontend/policy_elements.h"
#include "frontend/policy_ir.h"
#include "frontend/policy_reader.h"

// Runs inside the collection's protected step: nothing here may own an object with a
// destructor, since mruby unwinds by longjmp. Neither kind moves the current position
// for its own properties, so their errors cite the declaration; a classifier value's
// position is current while that value is read.

namespace {

void shaper_value(policy_reader *r, mrb_value attributes, mrb_value positions, const char *property,
                  nrc_policy_pos location, nrc_policy_shaper_value *target) {
    mrb_value v;
    if (!nrc_policy_attr(r, attributes, property, &v)) return;
    target->given = true;
    target->pos = nrc_policy_property_pos(r, positions, property, location);
    // A rate is kept only as written text; a Symbol or a number is the back end's to word.
    if (mrb_string_p(v))
        target->value_text = nrc_policy_text(r, v, false);
    else
        target->invalid = true;
}

void read_per(policy_reader *r, nrc_policy_shaper &s, mrb_value per) {
    s.per_is_list = mrb_array_p(per);
    mrb_int entries = s.per_is_list ? RARRAY_LEN(per) : 1;
    s.per = static_cast<const char **>(nrc_policy_alloc(r, static_cast<size_t>(entries), sizeof(const char *)));
    for (mrb_int i = 0; i < entries; ++i) {
        mrb_value entry = s.per_is_list ? nrc_policy_element(r, per, i) : per;
        if (mrb_string_p(entry) || mrb_symbol_p(entry))
            s.per[s.per_count++] = nrc_policy_text(r, entry, true);
        else
            s.per_invalid = true;
    }
}

void read_unsupported(policy_reader *r, nrc_policy_shaper &s, mrb_value list) {
    mrb_state *mrb = r->mrb;
    if (!mrb_array_p(list)) mrb_raise(mrb, E_TYPE_ERROR, "invalid shaper declaration record");
    size_t n = static_cast<size_t>(RARRAY_LEN(list));
    s.unsupported = static_cast<const char **>(nrc_policy_alloc(r, n, sizeof(const char *)));
    s.unsupported_pos = static_cast<nrc_policy_pos *>(nrc_policy_alloc(r, n, sizeof(nrc_policy_pos)));
    for (size_t i = 0; i < n; ++i) {
        mrb_value pair = nrc_policy_element(r, list, static_cast<mrb_int>(i));
        nrc_policy_require_elements(r, pair, 2);
        s.unsupported[i] = nrc_policy_text(r, nrc_policy_element(r, pair, 0), false);
        s.unsupported_pos[i] = nrc_policy_position(r, nrc_policy_element(r, pair, 1));
    }
    s.unsupported_count = n;
}

}  // namespace

void nrc_policy_read_shaper(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                            mrb_value positions) {
    nrc_policy_shaper &s = d->shaper;
    shaper_value(r, attributes, positions, "up", d->pos, &s.up);
    shaper_value(r, attributes, positions, "down", d->pos, &s.down);
    shaper_value(r, attributes, positions, "rate", d->pos, &s.rate);

    mrb_value v;
    if ((s.has_per = nrc_policy_attr(r, attributes, "per", &v))) {
        s.per_pos = nrc_policy_property_pos(r, positions, "per", d->pos);
        read_per(r, s, v);
    }
    if (nrc_policy_attr(r, attributes, "unsupported", &v)) read_unsupported(r, s, v);
}

void nrc_policy_read_classifier(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                                mrb_value positions) {
    mrb_state *mrb = r->mrb;
    nrc_policy_classifier &c = d->classifier;
    mrb_value v;

    if ((c.has_mode = nrc_policy_attr(r, attributes, "mode", &v))) {
        c.mode_pos = nrc_policy_property_pos(r, positions, "mode", d->pos);
        if (mrb_string_p(v) || mrb_symbol_p(v))
            c.mode = nrc_policy_text(r, v, true);
        else
            c.mode_invalid = true;
    }

    if (!nrc_policy_attr(r, attributes, "values", &v)) return;
    if (!mrb_array_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "invalid classifier declaration record");
    size_t n = static_cast<size_t>(RARRAY_LEN(v));
    c.values = static_cast<nrc_policy_classifier_value *>(
        nrc_policy_alloc(r, n, sizeof(nrc_policy_classifier_value)));
    for (size_t i = 0; i < n; ++i) {
        // A malformed value before its own position is known cites the declaration.
        nrc_policy_move(r, d->pos);
        mrb_value entry = nrc_policy_element(r, v, static_cast<mrb_int>(i));
        nrc_policy_require_elements(r, entry, 1);
        nrc_policy_classifier_value &out = c.values[i];
        out.name = nrc_policy_text(r, nrc_policy_element(r, entry, 0), false);
        out.pos = nrc_policy_position(r, nrc_policy_element(r, entry, 1));
        nrc_policy_move(r, out.pos);
        out.where = nrc_policy_block(r, nrc_policy_element(r, entry, 2));
        c.value_count++;
    }
    nrc_policy_move(r, d->pos);
}
