#include "frontend/policy_map_app.h"

#include <cstring>

#include <mruby/array.h>
#include <mruby/string.h>

#include "frontend/policy_ir.h"
#include "frontend/policy_reader.h"

// Runs inside the collection's protected step: nothing here may own an object with a
// destructor, since mruby unwinds by longjmp.

namespace {

bool string_without_nul(mrb_value v) {
    return mrb_string_p(v) && !std::memchr(RSTRING_PTR(v), '\0', static_cast<size_t>(RSTRING_LEN(v)));
}

// Every element a String without NUL bytes. Only the check: the list is read after.
bool string_list(mrb_value v) {
    if (!mrb_array_p(v)) return false;
    for (mrb_int i = 0; i < RARRAY_LEN(v); ++i)
        if (!string_without_nul(RARRAY_PTR(v)[i])) return false;
    return true;
}

}  // namespace

// A map keeps every wrong value as a flag with the property's position: the back end
// words those diagnostics. Only a key String holding NUL is refused here.
void nrc_policy_read_map(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                         mrb_value positions) {
    nrc_policy_map &m = d->map;
    mrb_value v;

    if ((m.has_key = nrc_policy_attr(r, attributes, "key", &v))) {
        m.key_pos = nrc_policy_property_pos(r, positions, "key", d->pos);
        if (mrb_string_p(v) || mrb_symbol_p(v))
            m.key = nrc_policy_text(r, v, true);
        else
            m.key_invalid = true;
    }

    if ((m.has_file = nrc_policy_attr(r, attributes, "file", &v))) {
        m.file_pos = nrc_policy_property_pos(r, positions, "file", d->pos);
        if (string_without_nul(v))
            m.file = nrc_policy_text(r, v, false);
        else
            m.file_invalid = true;
    }

    if ((m.has_members = nrc_policy_attr(r, attributes, "members", &v))) {
        m.members_pos = nrc_policy_property_pos(r, positions, "members", d->pos);
        if (string_list(v)) {
            nrc_policy_move(r, m.members_pos);
            m.members = nrc_policy_strings(r, v, &m.member_count);
        } else {
            m.members_invalid = true;
        }
    }

    if ((m.has_capacity = nrc_policy_attr(r, attributes, "capacity", &v))) {
        m.capacity_pos = nrc_policy_property_pos(r, positions, "capacity", d->pos);
        if (mrb_integer_p(v))
            m.capacity = mrb_integer(v);
        else
            m.capacity_invalid = true;
    }
}

void nrc_policy_read_app(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                         mrb_value positions) {
    mrb_state *mrb = r->mrb;
    nrc_policy_app &a = d->app;
    mrb_value id, slug, category;
    // A nil value counts as given here; its type is refused just below.
    bool has_id = nrc_policy_attr(r, attributes, "id", &id);
    bool has_slug = nrc_policy_attr(r, attributes, "slug", &slug);
    bool has_category = nrc_policy_attr(r, attributes, "category", &category);
    if (!has_id || !has_slug || !has_category)
        mrb_raise(mrb, E_TYPE_ERROR, "policy app requires id, slug and category");

    nrc_policy_move(r, nrc_policy_property_pos(r, positions, "id", d->pos));
    a.id = nrc_policy_integer(r, id);
    nrc_policy_move(r, nrc_policy_property_pos(r, positions, "slug", d->pos));
    a.slug = nrc_policy_text(r, slug, false);
    nrc_policy_move(r, nrc_policy_property_pos(r, positions, "category", d->pos));
    a.category = nrc_policy_text(r, category, false);
}

void nrc_policy_read_relabel(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                             mrb_value positions) {
    nrc_policy_relabel &l = d->relabel;
    mrb_value v;

    // The condition's position is current even when none was given, so a malformed
    // condition and the lowering's messages point at the same place.
    if (!nrc_policy_attr(r, attributes, "where", &v)) v = mrb_nil_value();
    nrc_policy_move(r, nrc_policy_property_pos(r, positions, "where", d->pos));
    l.where = nrc_policy_block(r, v);

    if (nrc_policy_attr(r, attributes, "priority", &v)) {
        nrc_policy_move(r, nrc_policy_property_pos(r, positions, "priority", d->pos));
        l.priority = nrc_policy_integer(r, v);
    }

    if (nrc_policy_attr(r, attributes, "set_app", &v)) {
        nrc_policy_move(r, nrc_policy_property_pos(r, positions, "set_app", d->pos));
        l.set_app = nrc_policy_text(r, v, false);
    }
    l.set_app_pos = nrc_policy_property_pos(r, positions, "set_app", d->pos);

    if (nrc_policy_attr(r, attributes, "set_app_count", &v)) {
        nrc_policy_move(r, nrc_policy_property_pos(r, positions, "set_app_count", d->pos));
        l.set_app_count = nrc_policy_integer(r, v);
    }

    if (nrc_policy_attr(r, attributes, "replaces_dns", &v)) {
        nrc_policy_move(r, nrc_policy_property_pos(r, positions, "replaces_dns", d->pos));
        l.replaces_dns = nrc_policy_boolean(r, v);
    }
}
