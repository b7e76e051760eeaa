// Host-name classifiers and probes: the lookups and packet probes signatures use.
#include <mruby.h>
#include <mruby/array.h>

#include "frontend/decl_fields.h"
#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

namespace {

// The entry Array is checked again before each element is taken: a shrunken Array
// must never be indexed past its end.
mrb_value entry_element(mrb_state *mrb, mrb_value entry, mrb_int index) {
    if (!mrb_array_p(entry) || RARRAY_LEN(entry) < 5) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    return RARRAY_PTR(entry)[index];
}

}  // namespace

void nrc_read_classifier_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes) {
    mrb_state *mrb = r->mrb;
    nrc_decl_classifier &c = decl->classifier;
    c.input = nrc_read_text(r, nrc_read_attr(r, attributes, "input"));
    c.match = nrc_read_text(r, nrc_read_attr(r, attributes, "match"));
    c.order = nrc_read_text(r, nrc_read_attr(r, attributes, "order"));
    c.default_replacement = nrc_read_replacement(r, attributes, "default_replaces", "default_except");

    mrb_value entries = nrc_read_attr(r, attributes, "entries");
    if (mrb_nil_p(entries)) return;
    if (!mrb_array_p(entries)) mrb_raise(mrb, E_TYPE_ERROR, "expected array");
    mrb_int count = RARRAY_LEN(entries);
    if (count == 0) return;
    auto *rows = nrc::read::alloc_array<nrc_classifier_entry>(r, static_cast<size_t>(count));
    c.entries = rows;
    for (mrb_int i = 0; i < count; ++i) {
        mrb_value entry = nrc::read::element(mrb, entries, i);
        nrc_classifier_entry &row = rows[i];
        row.value = nrc_read_text(r, entry_element(mrb, entry, 0));
        row.app = nrc_read_text(r, entry_element(mrb, entry, 1));
        row.op = nrc_read_text(r, entry_element(mrb, entry, 2));
        row.replacement = nrc_read_replacement(r, entry_element(mrb, entry, 3), "replaces", "except");
        row.location = nrc_read_position(r, entry_element(mrb, entry, 4));
        // Counted as read, so the record never claims a row it does not hold.
        c.entry_count = static_cast<size_t>(i) + 1;
    }
}

void nrc_read_probe_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes) {
    nrc_decl_probe &p = decl->probe;
    p.kind = nrc_read_text(r, nrc_read_attr(r, attributes, "kind"));
    p.source = nrc_read_text(r, nrc_read_attr(r, attributes, "source"));
    p.transport = nrc_read_text(r, nrc_read_attr(r, attributes, "transport"));
    p.direction = nrc_read_text(r, nrc_read_attr(r, attributes, "direction"));
    p.classifier_lookups = nrc_read_strings(r, nrc_read_attr(r, attributes, "flow_sig_lookups"));
    p.packet_budget = nrc_read_integer(r, nrc_read_attr(r, attributes, "packet_budget"));
    p.step = nrc_read_block(r, nrc_read_attr(r, attributes, "step"));
}
