// Reading the fields of each declaration kind (nrc_read_decl_fields dispatches to
// these). Each raises TypeError with the kind's own messages, or lets a value
// reader's error through; `attributes` is already known to be a Hash.
#pragma once

#include <mruby.h>

#include "frontend/decl_collect.h"

void nrc_read_app_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes);
void nrc_read_category_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj);
void nrc_read_vendor_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes);
void nrc_read_classifier_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes);
void nrc_read_probe_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes);
void nrc_read_signature_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes);
void nrc_read_effect_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes, bool tally);
void nrc_read_relabel_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes);
void nrc_read_kv_table_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes,
                              bool counter);
void nrc_read_split_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes);
void nrc_read_bundle_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes);

// Whether the attributes Hash holds the Symbol `key`, whatever its value.
bool nrc_attr_present(nrc_reader *r, mrb_value attributes, const char *key);
