#include "frontend/state_guard.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/record_guard.h"
#include "frontend/vm.h"

namespace {

int push_ivar_pair(mrb_state *mrb, mrb_sym name, mrb_value v, void *data) {
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    // The current directive changes with every source's `norruby` line; the per-file
    // directives are checked on their own.
    if (!text || len < 2 || text[0] != '@' || std::strcmp(text, "@language") == 0) return 0;
    auto *pairs = static_cast<std::vector<mrb_value> *>(data);
    pairs->push_back(mrb_symbol_value(name));
    pairs->push_back(v);
    return 0;
}

bool same_text(mrb_value a, mrb_value b) {
    return mrb_string_p(a) && mrb_string_p(b) && RSTRING_LEN(a) == RSTRING_LEN(b) &&
           std::memcmp(RSTRING_PTR(a), RSTRING_PTR(b), static_cast<size_t>(RSTRING_LEN(a))) == 0;
}

bool accepted_version(mrb_value v) {
    if (!mrb_string_p(v)) return false;
    for (const char *version : {"1.2", "1.3", "1.4"}) {
        if (static_cast<size_t>(RSTRING_LEN(v)) == std::strlen(version) &&
            std::memcmp(RSTRING_PTR(v), version, std::strlen(version)) == 0)
            return true;
    }
    return false;
}

bool is_file(mrb_value key, const char *file) {
    return mrb_string_p(key) && file && static_cast<size_t>(RSTRING_LEN(key)) == std::strlen(file) &&
           std::memcmp(RSTRING_PTR(key), file, std::strlen(file)) == 0;
}

struct language_check {
    mrb_value kept;
    const char *file;
    bool intact;
};

// Reads string keys only, so no method of a source runs here.
int check_directive(mrb_state *mrb, mrb_value key, mrb_value value, void *data) {
    auto *c = static_cast<language_check *>(data);
    if (!mrb_string_p(key) || !accepted_version(value)) {
        c->intact = false;
        return 1;
    }
    if (is_file(key, c->file)) return 0;
    mrb_value before = mrb_hash_p(c->kept) ? mrb_hash_fetch(mrb, c->kept, key, mrb_nil_value()) : mrb_nil_value();
    if (!same_text(before, value)) c->intact = false;
    return c->intact ? 0 : 1;
}

struct count_check {
    mrb_value now;
    const char *file;
    bool intact;
};

// A directive of another file that disappeared.
int check_kept_directive(mrb_state *mrb, mrb_value key, mrb_value, void *data) {
    auto *c = static_cast<count_check *>(data);
    if (is_file(key, c->file)) return 0;
    if (!mrb_hash_key_p(mrb, c->now, key)) c->intact = false;
    return c->intact ? 0 : 1;
}

// Only positions are checked: any other value where a position belongs is the
// collector's to refuse.
bool made_here(const std::vector<const RBasic *> &made, mrb_value location) {
    if (!mrb_array_p(location)) return true;
    return std::binary_search(made.begin(), made.end(), mrb_basic_ptr(location), std::less<const RBasic *>());
}

int check_position(mrb_state *, mrb_value, mrb_value value, void *data) {
    auto *walk = static_cast<std::pair<const std::vector<const RBasic *> *, bool> *>(data);
    if (!made_here(*walk->first, value)) {
        walk->second = false;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

void nrc_vm_keep_location(mrb_state *mrb, mrb_value location) {
    if (!mrb_array_p(location)) return;
    for (mrb_int i = 0; i < RARRAY_LEN(location); ++i) {
        mrb_value part = RARRAY_PTR(location)[i];
        if (mrb_string_p(part)) MRB_SET_FROZEN_FLAG(mrb_basic_ptr(part));
    }
    MRB_SET_FROZEN_FLAG(mrb_basic_ptr(location));
    auto *vm = static_cast<nrc_vm *>(mrb->ud);
    if (!vm) return;
    if (!mrb_array_p(vm->locations)) {
        vm->locations = mrb_ary_new(mrb);
        mrb_gc_register(mrb, vm->locations);
    }
    mrb_ary_push(mrb, vm->locations, location);
}

void nrc_vm_keep_state(nrc_vm *vm, mrb_value nrc) {
    mrb_state *mrb = vm->mrb;
    if (!mrb_nil_p(vm->state_kept)) return;
    std::vector<mrb_value> pairs;
    mrb_iv_foreach(mrb, nrc, push_ivar_pair, &pairs);
    mrb_value kept = mrb_ary_new_from_values(mrb, static_cast<mrb_int>(pairs.size()), pairs.data());
    mrb_gc_register(mrb, kept);
    vm->state_kept = kept;
    mrb_value paths = mrb_iv_get(mrb, nrc, mrb_intern_lit(mrb, "@field_paths"));
    if (!mrb_immediate_p(paths)) MRB_SET_FROZEN_FLAG(mrb_basic_ptr(paths));
}

int nrc_vm_state_intact(nrc_vm *vm, mrb_value nrc) {
    mrb_state *mrb = vm->mrb;
    mrb_value kept = vm->state_kept;
    if (!mrb_array_p(kept)) return 1;
    for (mrb_int i = 0; i + 1 < RARRAY_LEN(kept); i += 2) {
        mrb_value now = mrb_iv_get(mrb, nrc, mrb_symbol(RARRAY_PTR(kept)[i]));
        if (!mrb_obj_eq(mrb, now, RARRAY_PTR(kept)[i + 1])) return 0;
    }
    return 1;
}

int nrc_vm_languages_intact(nrc_vm *vm, mrb_value nrc, const char *file) {
    mrb_state *mrb = vm->mrb;
    mrb_value now = mrb_iv_get(mrb, nrc, mrb_intern_lit(mrb, "@languages"));
    if (!mrb_hash_p(now)) return mrb_nil_p(now) && mrb_nil_p(vm->languages_kept);
    language_check c{vm->languages_kept, file, true};
    mrb_hash_foreach(mrb, mrb_hash_ptr(now), check_directive, &c);
    if (!c.intact) return 0;
    if (mrb_hash_p(vm->languages_kept)) {
        count_check k{now, file, true};
        mrb_hash_foreach(mrb, mrb_hash_ptr(vm->languages_kept), check_kept_directive, &k);
        if (!k.intact) return 0;
    }
    mrb_value copy = mrb_hash_dup(mrb, now);
    if (mrb_hash_p(vm->languages_kept)) mrb_gc_unregister(mrb, vm->languages_kept);
    mrb_gc_register(mrb, copy);
    vm->languages_kept = copy;
    return 1;
}

int nrc_vm_positions_made(nrc_vm *vm, mrb_value records, mrb_int from) {
    mrb_state *mrb = vm->mrb;
    std::vector<const RBasic *> made;
    if (mrb_array_p(vm->locations)) {
        for (mrb_int i = 0; i < RARRAY_LEN(vm->locations); ++i)
            made.push_back(mrb_basic_ptr(RARRAY_PTR(vm->locations)[i]));
    }
    std::sort(made.begin(), made.end(), std::less<const RBasic *>());
    for (mrb_int i = from; i < RARRAY_LEN(records); ++i) {
        mrb_value record = RARRAY_PTR(records)[i];
        // Anything else is not a declaration; the collector refuses it.
        if (mrb_immediate_p(record) || mrb_type(record) != MRB_TT_OBJECT) continue;
        if (!made_here(made, mrb_iv_get(mrb, record, mrb_intern_lit(mrb, "@location")))) return 0;
        mrb_value positions = mrb_iv_get(mrb, record, mrb_intern_lit(mrb, "@positions"));
        if (mrb_nil_p(positions)) continue;
        if (!mrb_hash_p(positions)) return 0;
        std::pair<const std::vector<const RBasic *> *, bool> walk{&made, true};
        mrb_hash_foreach(mrb, mrb_hash_ptr(positions), check_position, &walk);
        if (!walk.second) return 0;
    }
    return 1;
}

void nrc_vm_locations_reset(nrc_vm *vm) {
    if (mrb_array_p(vm->locations)) mrb_ary_clear(vm->mrb, vm->locations);
}

}  // extern "C"
