// Reads interpreter values through the declaration readers the way collection does:
// inside a protected step, with errors shown as "<class>: <message>". Values are
// built by evaluating Ruby in a VM with the declaration language installed, and
// read forms are shown as compact text so a table of cases can compare them.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/decl_readers.h"
#include "frontend/mruby_compat.h"
#include "vm_fixture.h"

struct ReaderFixture : VmFixture {
    nrc_ir ir{};
    nrc_reader reader{};

    ReaderFixture() {
        if (!vm) return;
        const char *fields[] = {"inspection.sni", "app_id"};
        nrc_record_install(nrc_vm_state(vm), fields, 2, &diag);
        reader = {nrc_vm_state(vm), &ir, "decl.nrb", 4, 2};
        eval(kShapes);
    }

    // Objects with just the instance variables a case needs; the sandbox offers no
    // instance_variable_set.
    static constexpr const char *kShapes = R"RUBY(
      class PositionedDecl; def initialize(positions) @positions = positions end end
      class RawDuration; def initialize(s, a, u) @seconds = s; @amount = a; @unit = u end end
      class RawExpr; def initialize(k, v = nil) @kind = k; @value = v end end
      class ActionsHolder; include Nrc::Mutations; attr_reader :attributes; def initialize() @attributes = {} end end
    )RUBY";
    ~ReaderFixture() { nrc_ir_clear(&ir); }

    mrb_state *mrb() { return nrc_vm_state(vm); }

    // Evaluates Ruby as helper code (no .nrb file) and keeps the result alive in a
    // global until the next evaluation.
    mrb_value eval(const std::string &code) {
        mrb_state *m = mrb();
        mrbc_context *cxt = mrbc_context_new(m);
        mrbc_filename(m, cxt, "values.rb");
        mrb_value v = mrb_load_string_cxt(m, code.c_str(), cxt);
        mrbc_context_free(m, cxt);
        if (m->exc) {
            mrb_value msg = nrc::mrb::exception_message(m, mrb_obj_value(m->exc));
            ADD_FAILURE() << "Ruby failed: " << code << ": "
                          << (mrb_string_p(msg) ? std::string(RSTRING_PTR(msg), RSTRING_LEN(msg)) : "?");
            nrc::mrb::clear_error(m);
            return mrb_nil_value();
        }
        mrb_gv_set(m, mrb_intern_lit(m, "$reader_value"), v);
        return v;
    }

    // Runs `step(reader)` protected; "" on success, else "<class>: <message>".
    template <typename Step>
    std::string read(Step step) {
        struct job {
            nrc_reader *r;
            Step *step;
        } j{&reader, &step};
        auto body = [](mrb_state *, void *ud) -> mrb_value {
            auto *jj = static_cast<job *>(ud);
            (*jj->step)(jj->r);
            return mrb_nil_value();
        };
        mrb_state *m = mrb();
        mrb_bool failed = FALSE;
        mrb_value result = mrb_protect_error(m, body, &j, &failed);
        if (!failed) return "";
        mrb_value msg = nrc::mrb::exception_message(m, result);
        std::string out = std::string(mrb_obj_classname(m, result)) + ": " +
                          (mrb_string_p(msg) ? std::string(RSTRING_PTR(msg), RSTRING_LEN(msg)) : "?");
        nrc::mrb::clear_error(m);
        return out;
    }
};

inline std::string show_bytes(const char *bytes, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) out += bytes[i] ? std::string(1, bytes[i]) : std::string("\\0");
    return out + "\"";
}

inline std::string show_location(const nrc_location &l) {
    return std::string(l.file ? l.file : "-") + ":" + std::to_string(l.line) + ":" + std::to_string(l.column);
}

inline std::string show_literal(const nrc_literal &l) {
    char buf[64];
    switch (l.kind) {
        case NRC_LITERAL_NIL: return "nil";
        case NRC_LITERAL_BOOL: return l.boolean ? "true" : "false";
        case NRC_LITERAL_INTEGER: return std::to_string(l.integer);
        case NRC_LITERAL_FLOAT: std::snprintf(buf, sizeof buf, "%.17gf", l.number); return buf;
        case NRC_LITERAL_STRING: return show_bytes(l.string.bytes, l.string.length);
        case NRC_LITERAL_ARRAY: {
            std::string out = "[";
            for (size_t i = 0; i < l.array.count; ++i) out += (i ? "," : "") + show_literal(l.array.items[i]);
            return out + "]";
        }
        case NRC_LITERAL_HASH: {
            std::string out = "{";
            for (size_t i = 0; i < l.hash.count; ++i)
                out += (i ? "," : "") + std::string(l.hash.entries[i].key) + ":" +
                       show_literal(*l.hash.entries[i].value);
            return out + "}";
        }
    }
    return "?" + std::to_string(l.kind);
}

inline std::string show_op(const nrc_kv_op &op);

inline std::string show_expr(const nrc_expr &e) {
    switch (e.kind) {
        case NRC_EXPR_LITERAL: return "literal " + show_literal(e.literal);
        case NRC_EXPR_FIELD: return std::string("field ") + e.name;
        case NRC_EXPR_WINNING_APP: return "winning_app";
        case NRC_EXPR_CAPTURE: return std::string("capture ") + e.name;
        case NRC_EXPR_PAYLOAD:
            return "payload " + std::to_string(e.payload.offset) + " " + std::to_string(e.payload.width);
        case NRC_EXPR_DURATION:
            return "duration " + std::to_string(e.seconds) + " " + (e.text ? e.text : "-");
        case NRC_EXPR_SECONDS: return "seconds(" + show_expr(*e.inner) + ")";
        case NRC_EXPR_KV: return "kv(" + show_op(*e.kv) + ")";
    }
    return "?" + std::to_string(e.kind);
}

inline std::string show_op(const nrc_kv_op &op) {
    static const char *const names[] = {"set", "set_if_absent", "delete", "get", "has", "incr", "count"};
    std::string out = std::string(op.kind < 7 ? names[op.kind] : "?") + " " + (op.table ? op.table : "-") + " {";
    for (size_t i = 0; i < op.key_count; ++i)
        out += (i ? ", " : "") + std::string(op.keys[i].name) + ": " + show_expr(op.keys[i].expression);
    out += "}";
    if (op.value) out += " value " + show_expr(*op.value);
    if (op.ttl) out += " ttl " + show_expr(*op.ttl);
    return out + " @" + show_location(op.location);
}

struct ReadCase {
    std::string ruby;
    std::string expected;  // the read form, or "<class>: <message>"
};

// Reads each case's value with `show(reader, value)`, which returns the read form.
template <typename Show>
void expect_reads(const std::vector<ReadCase> &cases, Show show) {
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.ruby);
        ReaderFixture f;
        ASSERT_EQ(f.error(), "");
        mrb_value v = f.eval(c.ruby);
        std::string shown;
        std::string error = f.read([&](nrc_reader *r) { shown = show(r, v); });
        EXPECT_EQ(error.empty() ? shown : error, c.expected);
    }
}
