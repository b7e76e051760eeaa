// Literal trees: nested declaration data read without recursion, so a deeply nested
// value cannot exhaust the native stack. A container met again (`a = [a, a]`) is read
// once: its later places share the first one's items. Depth and size are bounded as
// the fully written out form, which is what the later stages walk recursively.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

using nrc::read::alloc_array;

namespace {

// Far beyond any real metadata; both limits apply to one declared value.
constexpr size_t kMaxLiteralDepth = 128;
constexpr size_t kMaxLiteralValues = 1000000;

// The containers enclosing a value, innermost first: a container equal to one of
// them would be read forever.
struct ancestor {
    mrb_value container;
    ancestor *parent;
    size_t depth;           // 1 for the outermost container
    const ancestor *bucket_next;
    nrc_literal *node;      // where it is read to
    size_t start;           // values counted before it
    size_t deepest;         // deepest container depth in its written-out subtree so far
};

// A container whose subtree was read completely, with the size and height of its
// written-out form.
struct finished {
    const void *container;
    const nrc_literal *node;
    size_t values;
    size_t height;
};

// Every finished container by identity, so a shared one is read only once.
struct finished_index {
    finished *slots = nullptr;
    size_t mask = 0;
    size_t count = 0;

    static size_t slot(const void *p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15u; }

    const finished *find(mrb_value v) const {
        if (!slots) return nullptr;
        for (size_t i = slot(mrb_ptr(v)) & mask;; i = (i + 1) & mask) {
            if (!slots[i].container) return nullptr;
            if (slots[i].container == mrb_ptr(v)) return &slots[i];
        }
    }

    void place(const finished &f) {
        for (size_t i = slot(f.container) & mask;; i = (i + 1) & mask) {
            if (!slots[i].container) {
                slots[i] = f;
                return;
            }
        }
    }

    void add(nrc_reader *r, const finished &f) {
        if (!slots || 2 * (count + 1) > mask + 1) {
            finished *old = slots;
            size_t old_size = slots ? mask + 1 : 0;
            size_t size = slots ? 2 * (mask + 1) : 64;
            slots = alloc_array<finished>(r, size);
            mask = size - 1;
            for (size_t i = 0; i < old_size; ++i)
                if (old[i].container) place(old[i]);
        }
        place(f);
        ++count;
    }
};

struct pending {
    mrb_value value;
    nrc_literal *into;
    ancestor *chain;
    pending *next;
};

// A last-in, first-out work list in the arena; popped items are reused.
struct work_list {
    pending *top = nullptr;
    pending *spare = nullptr;

    void push(nrc_reader *r, mrb_value value, nrc_literal *into, ancestor *chain) {
        pending *p = spare;
        if (p)
            spare = p->next;
        else
            p = alloc_array<pending>(r, 1);
        *p = {value, into, chain, top};
        top = p;
    }

    pending pop() {
        pending *p = top;
        top = p->next;
        pending item = *p;
        p->next = spare;
        spare = p;
        return item;
    }
};

// The containers on the path from the root to the value being read, with an
// identity index so a deep tree is checked in constant time per container. The work
// list is last in, first out, so the next item's ancestors are always a prefix of
// the current path: leaving a subtree pops the path back to that prefix, and the
// container left is finished. Entries leave the index in the reverse of their
// arrival, so each one removed is still the head of its bucket.
struct open_path {
    ancestor *deepest = nullptr;
    const ancestor **buckets = nullptr;
    size_t mask = 0;

    static size_t slot(mrb_value v) { return (reinterpret_cast<uintptr_t>(mrb_ptr(v)) >> 4) * 0x9E3779B97F4A7C15u; }

    void unwind_to(nrc_reader *r, const ancestor *chain, size_t values, finished_index &done) {
        while (deepest != chain) {
            ancestor *a = deepest;
            buckets[slot(a->container) & mask] = a->bucket_next;
            done.add(r, {mrb_ptr(a->container), a->node, values - a->start, a->deepest - a->depth + 1});
            if (a->parent && a->parent->deepest < a->deepest) a->parent->deepest = a->deepest;
            deepest = a->parent;
        }
    }

    bool contains(mrb_value v) const {
        if (!buckets) return false;
        for (const ancestor *a = buckets[slot(v) & mask]; a; a = a->bucket_next)
            if (mrb_ptr(a->container) == mrb_ptr(v)) return true;
        return false;
    }

    // Rebuilds the index with more buckets, root first so every chain keeps its order.
    void grow(nrc_reader *r, size_t size) {
        buckets = alloc_array<const ancestor *>(r, size);
        mask = size - 1;
        size_t depth = deepest ? deepest->depth : 0;
        auto **path = alloc_array<ancestor *>(r, depth);
        size_t i = depth;
        for (ancestor *a = deepest; a; a = a->parent) path[--i] = a;
        for (i = 0; i < depth; ++i) link(path[i]);
    }

    void link(ancestor *a) {
        const ancestor **head = &buckets[slot(a->container) & mask];
        a->bucket_next = *head;
        *head = a;
    }

    void enter(nrc_reader *r, ancestor *a) {
        if (!buckets || a->depth > 2 * (mask + 1)) {
            deepest = a->parent;
            grow(r, buckets ? 2 * (mask + 1) : 64);
        }
        link(a);
        deepest = a;
    }
};

// Hash keys are unique by their text (:a and "a" collide). Small hashes compare
// pairwise; larger ones use an open-addressing set so a wide hash stays linear.
struct key_set {
    const char **slots = nullptr;
    size_t mask = 0;

    static size_t hash(const char *s) {
        size_t h = 1469598103934665603u;
        for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211u;
        return h;
    }

    void open(nrc_reader *r, size_t count) {
        size_t size = 16;
        while (size < count * 2) size *= 2;
        slots = alloc_array<const char *>(r, size);
        mask = size - 1;
    }

    // false when an equal key is already present
    bool insert(const char *key) {
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (!slots[i]) {
                slots[i] = key;
                return true;
            }
            if (std::strcmp(slots[i], key) == 0) return false;
        }
    }
};

constexpr size_t kPairwiseKeys = 16;

void expand_hash(nrc_reader *r, work_list &work, mrb_value hash, nrc_literal *into, ancestor *chain) {
    mrb_state *mrb = r->mrb;
    size_t n = 0;
    nrc::read::hash_pair *pairs = nrc::read::hash_pairs(r, hash, &n);
    auto *entries = alloc_array<nrc_literal_entry>(r, n);
    key_set seen;
    if (n > kPairwiseKeys) seen.open(r, n);
    for (size_t i = 0; i < n; ++i) {
        if (mrb_nil_p(pairs[i].key)) mrb_raise(mrb, E_TYPE_ERROR, "metadata keys must be names");
        const char *key = nrc_read_text(r, pairs[i].key);
        bool duplicate = false;
        if (seen.slots) {
            duplicate = !seen.insert(key);
        } else {
            for (size_t j = 0; j < i && !duplicate; ++j) duplicate = std::strcmp(entries[j].key, key) == 0;
        }
        if (duplicate) mrb_raise(mrb, E_TYPE_ERROR, "duplicate normalized metadata key");
        entries[i].key = key;
        entries[i].value = alloc_array<nrc_literal>(r, 1);
    }
    // Queued in reverse so the entries are read in order.
    for (size_t i = n; i-- > 0;) work.push(r, pairs[i].value, entries[i].value, chain);
    into->kind = NRC_LITERAL_HASH;
    into->hash.count = n;
    into->hash.entries = entries;
}

void expand_array(nrc_reader *r, work_list &work, mrb_value array, nrc_literal *into, ancestor *chain) {
    size_t n = static_cast<size_t>(RARRAY_LEN(array));
    auto *items = alloc_array<nrc_literal>(r, n);
    for (size_t i = n; i-- > 0;)
        work.push(r, nrc::read::element(r->mrb, array, static_cast<mrb_int>(i)), &items[i], chain);
    into->kind = NRC_LITERAL_ARRAY;
    into->array.count = n;
    into->array.items = items;
}

struct literal_walk {
    work_list work;
    open_path path;
    finished_index done;
    size_t values = 0;  // in the written-out form, this one included
};

void count_values(mrb_state *mrb, size_t values) {
    if (values > kMaxLiteralValues)
        mrb_raisef(mrb, E_TYPE_ERROR, "declaration data holds more than %i values",
                   static_cast<mrb_int>(kMaxLiteralValues));
}

void check_depth(mrb_state *mrb, size_t depth) {
    if (depth > kMaxLiteralDepth)
        mrb_raisef(mrb, E_TYPE_ERROR, "declaration data nests deeper than %i levels",
                   static_cast<mrb_int>(kMaxLiteralDepth));
}

// Reads one value into `into`; a container queues its children instead, or shares
// the items of its first place when it was read before.
void read_one(nrc_reader *r, literal_walk &walk, const pending &item) {
    mrb_state *mrb = r->mrb;
    mrb_value v = item.value;
    nrc_literal *into = item.into;
    if (mrb_nil_p(v)) {
        into->kind = NRC_LITERAL_NIL;
    } else if (mrb_true_p(v) || mrb_false_p(v)) {
        into->kind = NRC_LITERAL_BOOL;
        into->boolean = mrb_true_p(v) ? 1 : 0;
    } else if (mrb_integer_p(v)) {
        into->kind = NRC_LITERAL_INTEGER;
        into->integer = mrb_integer(v);
    } else if (mrb_float_p(v)) {
        double d = mrb_float(v);
        if (!std::isfinite(d)) mrb_raise(mrb, E_TYPE_ERROR, "non-finite metadata number");
        into->kind = NRC_LITERAL_FLOAT;
        into->number = d;
    } else if (mrb_string_p(v)) {
        into->kind = NRC_LITERAL_STRING;
        into->string.length = static_cast<size_t>(RSTRING_LEN(v));
        into->string.bytes = nrc_read_copy(r, RSTRING_PTR(v), into->string.length);
    } else if (mrb_array_p(v) || mrb_hash_p(v)) {
        if (walk.path.contains(v)) mrb_raise(mrb, E_TYPE_ERROR, "declaration data cannot contain cycles");
        size_t depth = item.chain ? item.chain->depth + 1 : 1;
        if (const finished *f = walk.done.find(v)) {
            walk.values += f->values - 1;
            count_values(mrb, walk.values);
            size_t deepest = depth - 1 + f->height;
            check_depth(mrb, deepest);
            if (item.chain && item.chain->deepest < deepest) item.chain->deepest = deepest;
            *into = *f->node;
            return;
        }
        check_depth(mrb, depth);
        auto *chain = alloc_array<ancestor>(r, 1);
        *chain = {v, item.chain, depth, nullptr, into, walk.values - 1, depth};
        walk.path.enter(r, chain);
        if (mrb_array_p(v))
            expand_array(r, walk.work, v, into, chain);
        else
            expand_hash(r, walk.work, v, into, chain);
    } else {
        mrb_raise(mrb, E_TYPE_ERROR, "unsupported metadata value");
    }
}

}  // namespace

nrc_literal nrc_read_literal(nrc_reader *r, mrb_value v) {
    nrc_literal root{};
    literal_walk walk;
    walk.work.push(r, v, &root, nullptr);
    while (walk.work.top) {
        pending item = walk.work.pop();
        // Every container off the item's path is finished, with all its values counted.
        walk.path.unwind_to(r, item.chain, walk.values, walk.done);
        count_values(r->mrb, ++walk.values);
        read_one(r, walk, item);
    }
    return root;
}
