#include "testdriver/policy_emit.h"

#include <cstdio>

#include "frontend/policy_ir.h"
#include "policy/nvpc/encode.h"
#include "policy/policy.h"
#include "testdriver/frontend_dump.h"
#include "testdriver/policy_build_dump.h"

namespace nrc::testdriver {

std::vector<std::string> policy_fields() {
    std::vector<std::string> fields;
    for (size_t i = 0; i < nrc_policy_field_count(); ++i) fields.emplace_back(nrc_policy_field_name(i));
    return fields;
}

namespace {

std::string error_notes(const nrc_policy_result &result) {
    std::string out;
    for (uint64_t i = 0; i < result.note_count; ++i) {
        const nrc_policy_note &n = result.notes[i];
        if (n.severity != NRC_POLICY_ERROR) continue;
        out += std::string(n.file.bytes, n.file.length) + ":" + std::to_string(static_cast<uint32_t>(n.position)) +
               ":" + std::to_string(static_cast<uint32_t>(n.position >> 32)) + ": error[" + n.code +
               "]: " + std::string(n.message.bytes, n.message.length) + "\n";
    }
    return out;
}

bool write_file(const std::string &path, const nrc_nvpc_output &out) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.bytes, 1, out.size, f) == out.size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool emit_policy(const std::vector<std::string> &files, const std::string &path, std::string *error) {
    nrc_policy_ir ir{};
    nrc_policy_result result{};
    nrc_nvpc_output out{};
    nrc_diag diag{};
    nrc_policy_inputs inputs = policy_test_inputs();
    bool ok = collect_policy(files, policy_fields(), &ir, &diag);
    if (!ok) {
        *error = diag_text(diag);
    } else if (!nrc_policy_build(&ir, &inputs, &result, &diag)) {
        *error = diag.message ? diag_text(diag) : error_notes(result);
        ok = false;
    } else {
        nrc_nvpc_build_options options{0, inputs.ceilings};
        ok = nrc_nvpc_build(&result.model, &options, &out, nullptr, &diag);
        if (!ok) *error = diag_text(diag);
        if (ok && !write_file(path, out)) {
            *error = "cannot write " + path + "\n";
            std::remove(path.c_str());
            ok = false;
        }
    }
    nrc_nvpc_output_clear(&out);
    nrc_policy_result_clear(&result);
    nrc_policy_ir_clear(&ir);
    nrc_diag_clear(&diag);
    return ok;
}

}  // namespace nrc::testdriver
