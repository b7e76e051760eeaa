#include "frontend/decl_fields.h"

#include <mruby.h>
#include <mruby/hash.h>

bool nrc_attr_present(nrc_reader *r, mrb_value attributes, const char *key) {
    mrb_state *mrb = r->mrb;
    return mrb_hash_p(attributes) && mrb_hash_key_p(mrb, attributes, mrb_symbol_value(mrb_intern_cstr(mrb, key)));
}

void nrc_read_decl_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes, bool mark) {
    mrb_state *mrb = r->mrb;
    if (!mrb_hash_p(attributes)) mrb_raise(mrb, E_TYPE_ERROR, "expected declaration attributes");
    switch (decl->kind) {
    case NRC_DECL_APP: nrc_read_app_fields(r, decl, attributes); break;
    case NRC_DECL_CATEGORY: nrc_read_category_fields(r, decl, obj); break;
    case NRC_DECL_VENDOR: nrc_read_vendor_fields(r, decl, attributes); break;
    case NRC_DECL_CLASSIFIER: nrc_read_classifier_fields(r, decl, attributes); break;
    case NRC_DECL_PROBE: nrc_read_probe_fields(r, decl, attributes); break;
    case NRC_DECL_SIGNATURE: nrc_read_signature_fields(r, decl, attributes); break;
    case NRC_DECL_EFFECT: nrc_read_effect_fields(r, decl, attributes, mark); break;
    case NRC_DECL_RELABEL: nrc_read_relabel_fields(r, decl, obj, attributes); break;
    case NRC_DECL_KV_TABLE: nrc_read_kv_table_fields(r, decl, obj, attributes, mark); break;
    case NRC_DECL_SPLIT: nrc_read_split_fields(r, decl, obj, attributes); break;
    case NRC_DECL_BUNDLE: nrc_read_bundle_fields(r, decl, obj, attributes); break;
    default: mrb_raise(mrb, E_TYPE_ERROR, "unsupported declaration type");
    }
}
