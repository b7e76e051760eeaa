// Splits (the shards a bundle is divided into) and bundles.
#include "frontend/decl_fields.h"
#include "frontend/decl_readers.h"

void nrc_read_split_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes) {
    nrc_decl_split &s = decl->split;
    // An id written as nil still asks for that id, not an automatic one.
    s.has_id = nrc_attr_present(r, attributes, "id");
    s.id = nrc_read_integer(r, nrc_read_attr(r, attributes, "id"));
    s.bucket_index = nrc_read_integer(r, nrc_read_attr(r, attributes, "bucket_index"));
    s.min_pattern_length = nrc_attr_present(r, attributes, "ac_min_pat_len")
                               ? nrc_read_integer(r, nrc_read_attr(r, attributes, "ac_min_pat_len"))
                               : 4;
    s.transport_protocol = nrc_read_text(r, nrc_read_attr(r, attributes, "l4_proto"));
    s.match_buffer = nrc_read_text(r, nrc_read_attr(r, attributes, "match_buffer"));
    s.stage = nrc_read_text(r, nrc_read_attr(r, attributes, "stage"));
    s.region = nrc_read_text(r, nrc_read_attr(r, attributes, "region"));
    s.unanchored = nrc_read_boolean(r, nrc_read_attr(r, attributes, "unanchored"));
    s.signatures = nrc_read_selectors(r, nrc_read_attr(r, attributes, "flow_sigs"), obj, "flow_sigs");
    s.classifier_lookups =
        nrc_read_selectors(r, nrc_read_attr(r, attributes, "flow_sig_lookups"), obj, "flow_sig_lookups");
}

void nrc_read_bundle_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes) {
    decl->bundle.included = nrc_read_selectors(r, nrc_read_attr(r, attributes, "include"), obj, "include");
}
