// Applications, vendors and the category tree.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>

#include "frontend/decl_fields.h"
#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

void nrc_read_app_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes) {
    mrb_state *mrb = r->mrb;
    nrc_decl_app &app = decl->app;
    app.id = nrc_read_integer(r, nrc_read_attr(r, attributes, "id"));
    app.slug = nrc_read_text(r, nrc_read_attr(r, attributes, "slug"));
    app.vendor = nrc_read_text(r, nrc_read_attr(r, attributes, "vendor"));
    app.categories = nrc_read_strings(r, nrc_read_attr(r, attributes, "category"));
    app.countries = nrc_read_strings(r, nrc_read_attr(r, attributes, "country"));
    mrb_value metadata = nrc_read_attr(r, attributes, "metadata");
    if (!mrb_nil_p(metadata) && !mrb_hash_p(metadata))
        mrb_raise(mrb, E_TYPE_ERROR, "app metadata must be a hash");
    app.metadata = nrc_read_literal(r, metadata);
}

void nrc_read_vendor_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes) {
    decl->vendor.icon = nrc_read_exact_text(r, nrc_read_attr(r, attributes, "icon"), &decl->vendor.icon_length);
}

namespace {

// One pending category object. The work list and the ancestor chains live in the
// arena: a raise unwinds by longjmp, which would skip any destructor.
struct category_item {
    mrb_value obj;
    nrc_category_node *node;
    const category_item *parent;  // the ancestor chain, innermost first
    category_item *next;          // the work list
};

category_item *new_item(nrc_reader *r, mrb_value obj, nrc_category_node *node, const category_item *parent) {
    auto *item = nrc::read::alloc_array<category_item>(r, 1);
    item->obj = obj;
    item->node = node;
    item->parent = parent;
    return item;
}

}  // namespace

// Nested categories are read without recursion, so a deep tree cannot exhaust the
// native stack; children are taken in their written order.
void nrc_read_category_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj) {
    mrb_state *mrb = r->mrb;
    category_item *pending = new_item(r, obj, &decl->category.root, nullptr);
    while (pending) {
        category_item *item = pending;
        pending = item->next;
        nrc_category_node *node = item->node;
        // An ancestor is always an object, so a scalar can only be refused below.
        if (!nrc::read::scalar_p(item->obj)) {
            for (const category_item *a = item->parent; a; a = a->parent) {
                if (mrb_obj_ptr(a->obj) == mrb_obj_ptr(item->obj))
                    mrb_raise(mrb, E_TYPE_ERROR, "declaration data cannot contain cycles");
            }
        }
        if (nrc::read::scalar_p(item->obj)) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
        node->name = nrc_read_text(r, nrc::read::ivar(mrb, item->obj, "@name"));
        mrb_value attributes = nrc::read::ivar(mrb, item->obj, "@attributes");
        node->location = nrc_read_position(r, nrc::read::ivar(mrb, item->obj, "@location"));
        if (!mrb_hash_p(attributes)) mrb_raise(mrb, E_TYPE_ERROR, "expected declaration attributes");
        node->display_name = nrc_read_text(r, nrc_read_attr(r, attributes, "name"));
        node->icon = nrc_read_exact_text(r, nrc_read_attr(r, attributes, "icon"), &node->icon_length);
        node->description =
            nrc_read_exact_text(r, nrc_read_attr(r, attributes, "description"), &node->description_length);

        mrb_value children = nrc_read_attr(r, attributes, "children");
        if (mrb_nil_p(children)) continue;
        if (!mrb_array_p(children)) mrb_raise(mrb, E_TYPE_ERROR, "expected array");
        mrb_int count = RARRAY_LEN(children);
        if (count == 0) continue;
        auto *nodes = nrc::read::alloc_array<nrc_category_node>(r, static_cast<size_t>(count));
        node->child_count = static_cast<size_t>(count);
        node->children = nodes;
        // Queued last to first, so the first child is read first.
        for (mrb_int i = count; i-- > 0;) {
            category_item *child = new_item(r, nrc::read::element(mrb, children, i), &nodes[i], item);
            child->next = pending;
            pending = child;
        }
    }
}
