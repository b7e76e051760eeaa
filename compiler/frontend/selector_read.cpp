// Selector lists: exact names and glob patterns, each carrying the position of the
// attribute it was written in.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

namespace {

// The attribute's own position when the declaration recorded one, else the reader's
// current position (the declaration's location).
nrc_location selector_location(nrc_reader *r, mrb_value decl, const char *attribute) {
    mrb_state *mrb = r->mrb;
    mrb_value positions = nrc::read::ivar(mrb, decl, "@positions");
    if (mrb_hash_p(positions)) {
        mrb_value key = mrb_symbol_value(mrb_intern_cstr(mrb, attribute));
        if (mrb_hash_key_p(mrb, positions, key))
            return nrc_read_position(r, mrb_hash_fetch(mrb, positions, key, mrb_nil_value()));
    }
    return nrc_location{r->file, r->line, r->column};
}

nrc_selector read_selector(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_selector s{};
    if (mrb_string_p(v)) {
        s.pattern = nrc_read_text(r, v);
        return s;
    }
    if (nrc::read::scalar_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected selector");
    s.pattern = nrc_read_text(r, nrc::read::ivar(mrb, v, "@pattern"));
    if (!s.pattern) mrb_raise(mrb, E_TYPE_ERROR, "expected selector");
    s.glob = nrc_read_boolean(r, nrc::read::ivar(mrb, v, "@glob"));
    return s;
}

}  // namespace

nrc_selector_list nrc_read_selectors(nrc_reader *r, mrb_value v, mrb_value decl, const char *attribute) {
    mrb_state *mrb = r->mrb;
    nrc_selector_list list{};
    if (mrb_nil_p(v)) return list;
    if (!mrb_array_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected array");
    nrc_location at = selector_location(r, decl, attribute);
    size_t n = static_cast<size_t>(RARRAY_LEN(v));
    list.items = nrc::read::alloc_array<nrc_selector>(r, n);
    for (size_t i = 0; i < n; ++i) {
        list.items[i] = read_selector(r, nrc::read::element(mrb, v, static_cast<mrb_int>(i)));
        list.items[i].location = at;
    }
    list.count = n;
    return list;
}
