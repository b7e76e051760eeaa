// Arbitrary bytes as a NorRuby source through the front end: parsed, run with the
// declaration prelude and collected, under small bounds. Every input must end as a
// result or a diagnostic; a crash, a sanitizer report, a leak or a hang is a finding.
#include <cstddef>
#include <cstdint>

#include "frontend/decl_collect.h"
#include "frontend/vm.h"

namespace {

nrc_vm_limits fuzz_limits() {
    nrc_vm_limits limits{};
    limits.max_instructions = 2'000'000;
    limits.max_milliseconds = 5'000;
    limits.max_memory = size_t{32} << 20;
    return limits;
}

const char *const kFields[] = {"inspection.sni", "app_id", "src_ip"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nrc_vm_limits limits = fuzz_limits();
    nrc_diag diag{};
    nrc_vm *vm = nrc_vm_open_bounded(&limits, &diag);
    if (vm && nrc_record_install(nrc_vm_state(vm), kFields, sizeof kFields / sizeof kFields[0], &diag)) {
        nrc_source *s = nrc_vm_parse(vm, "fuzz.nrb", reinterpret_cast<const char *>(data), size, &diag);
        if (s && nrc_vm_run(vm, s, &diag)) {
            nrc_ir ir{};
            nrc_record_collect(nrc_vm_state(vm), &ir, &diag);
            nrc_ir_clear(&ir);
        }
    }
    nrc_vm_close(vm);
    nrc_diag_clear(&diag);
    return 0;
}
