// Hand-built policy modules for what no source can produce (an unknown declaration
// kind, hundreds of declarations, a pre-held diagnostic), and a build context over a
// fresh result for the lowering routines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy/policy.h"
#include "policy/policy_build.h"

struct ModuleBuilder {
    nrc_policy_ir ir{};
    ~ModuleBuilder() { nrc_policy_ir_clear(&ir); }

    nrc_policy_decl *add(int32_t kind, const char *name, uint32_t line = 1) {
        auto *d = static_cast<nrc_policy_decl *>(nrc_ir_alloc(&ir.arena, 1, sizeof(nrc_policy_decl)));
        d->decl_kind = kind;
        d->name = text(name);
        d->pos = {text("m.nrb"), line, 1};
        if (ir.last) ir.last->next = d;
        else ir.first = d;
        ir.last = d;
        ++ir.count;
        return d;
    }
    nrc_policy_decl *app(const char *name, int64_t id, const char *slug, const char *category = "c",
                         uint32_t line = 1) {
        nrc_policy_decl *d = add(NRC_POLICY_APP, name, line);
        d->app.id = id;
        d->app.slug = text(slug);
        d->app.category = text(category);
        return d;
    }
    nrc_policy_decl *chain(const char *name, int64_t position, const char *mode = "first_match", uint32_t line = 1) {
        nrc_policy_decl *d = add(NRC_POLICY_CHAIN, name, line);
        d->chain.chain_position = position;
        d->chain.has_chain_position = true;
        d->chain.mode = text(mode);
        return d;
    }
    const char *text(const char *s) {
        if (!s) return nullptr;
        size_t n = std::strlen(s) + 1;
        auto *copy = static_cast<char *>(nrc_ir_alloc(&ir.arena, n, 1));
        std::memcpy(copy, s, n);
        return copy;
    }
};

inline nrc_policy_str S(const char *s) { return {s, std::strlen(s)}; }

inline std::vector<std::string> note_texts(const nrc_policy_result &r) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < r.note_count; ++i)
        out.push_back(std::string(r.notes[i].code) + " " + std::string(r.notes[i].message.bytes, r.notes[i].message.length));
    return out;
}

// A build context over its own result, as the driver sets one up.
struct CtxFixture {
    nrc_policy_result result{};
    nrc_diag diag{};
    nrc_policy_ctx ctx{};
    CtxFixture() {
        ctx.result = &result;
        ctx.diag = &diag;
        ctx.inputs.ceilings = nrc_nvpc_default_limits();
    }
    ~CtxFixture() {
        nrc_policy_result_clear(&result);
        nrc_diag_clear(&diag);
    }
    std::vector<std::string> notes() const { return note_texts(result); }
};
