// The process entry of nrc and the conventions its commands share: the one-line error
// message, exit statuses, diagnostic printing, flag names and boolean flag values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"

struct nrc_policy_diagnostic;

extern "C" {

int nrc_cli_main(int argc, char **argv, const char *version);

// The commands, each reached with the arguments after its own words.
int nrc_cli_policy_build(int argc, char **argv);
int nrc_cli_policy_verify(int argc, char **argv, const char *version);
int nrc_cli_policy_migrate(int argc, char **argv);
int nrc_cli_policy_compat(int argc, char **argv);
int nrc_cli_verify(int argc, char **argv, const char *version);
int nrc_cli_build(int argc, char **argv);
int nrc_cli_lint(int argc, char **argv);
int nrc_cli_inspect(int argc, char **argv);
int nrc_cli_inspect_ir(int argc, char **argv);
int nrc_cli_diff(int argc, char **argv);
int nrc_cli_geo(int argc, char **argv);

}  // extern "C"

namespace nrc::cli {

enum Status {
    kOk = 0,
    kFailure = 1,
    kIncomplete = 2,
    kUsage = 64,
    kNoInput = 66,
    kSoftware = 70,
    kIoError = 74,
};

// "PREFIX" + text + newline on standard error, flushed; status, or 74 when that fails.
int message_with(const char *prefix, int status, const char *text);
// The same with the prefix "nrc: ".
int message(int status, const char *text);

bool flag(const char *name, size_t length, const char *literal);
bool boolean(const char *text, bool *out);

// The exit status of a diagnostic code: E_INTERNAL 70, E_IO 74, E_INPUT_IO 66,
// E_INCOMPLETE 2, anything else 1.
int status_for_code(const char *code);
// Prints the failure held in the slot, clears it and returns its exit status.
int diagnostic(nrc_diag *slot);
bool policy_diagnostics(const nrc_policy_diagnostic *list, uint64_t count);

bool holds_failure(const nrc_diag *slot);
// Records into an empty slot only; a slot that could not keep its texts becomes E_INTERNAL.
void record(nrc_diag *slot, const char *file, const char *code, const char *message);
// The system's text for an error number with its first letter lower-cased when it is an
// ASCII capital, into a buffer of at least 256 bytes.
const char *lower_error_text(int error, char *buffer, size_t size);

// True when standard output is open for writing.
bool stdout_writable();

}  // namespace nrc::cli
