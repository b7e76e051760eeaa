#include "testdriver/policy_emit.h"

#include <cstdio>

#include "policy/nvpc/encode.h"
#include "policy/policy.h"
#include "testdriver/policy_build_dump.h"

namespace nrc::testdriver {

Outcome emit_policy(const std::vector<std::string> &files, const std::vector<std::string> &fields,
                    const std::string &path) {
    Outcome outcome{1, ""};
    nrc_policy_ir ir{};
    nrc_policy_result result{};
    nrc_diag diag{};
    nrc_nvpc_output file{};
    const nrc_policy_inputs inputs = policy_test_inputs();
    if (!collect_policy(files, fields, &ir, &diag)) {
        outcome.text = diag_text(diag);
    } else if (!nrc_policy_build(&ir, &inputs, &result, &diag)) {
        if (diag.message) outcome.text = diag_text(diag);
        for (uint64_t i = 0; i < result.note_count; ++i) {
            const nrc_policy_note &n = result.notes[i];
            if (n.severity != NRC_POLICY_ERROR) continue;
            outcome.text += std::string(n.code) + " " + std::string(n.message.bytes, n.message.length) + "\n";
        }
    } else {
        const nrc_nvpc_build_options options{0, inputs.ceilings};
        if (!nrc_nvpc_build(&result.model, &options, &file, nullptr, &diag)) {
            outcome.text = diag_text(diag);
        } else if (FILE *out = std::fopen(path.c_str(), "wb")) {
            const bool written = std::fwrite(file.bytes, 1, file.size, out) == file.size;
            if (std::fclose(out) == 0 && written) outcome.status = 0;
            else outcome.text = "cannot write " + path + "\n";
        } else {
            outcome.text = "cannot open " + path + "\n";
        }
    }
    nrc_nvpc_output_clear(&file);
    nrc_policy_result_clear(&result);
    nrc_policy_ir_clear(&ir);
    nrc_diag_clear(&diag);
    return outcome;
}

}  // namespace nrc::testdriver
