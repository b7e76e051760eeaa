// nrc-frontend-driver [--policy] [--emit FILE] [--field-catalog FILE] [--schema-root DIR]... FILE.nrb...
// Test-only (never installed): takes the field names from the catalogue (the built-in
// default unless a file or roots are named; a policy run takes the policy's own
// condition fields instead), runs the sources, collects and lowers,
// and prints the one diagnostic line, or a JSON dump of what the front end built,
// exiting 1 or 0 accordingly. --emit (a policy run) writes the compiled policy file
// instead of the dump.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "policy/policy.h"
#include "testdriver/catalog_fields.h"
#include "testdriver/frontend_dump.h"
#include "testdriver/policy_emit.h"

int main(int argc, char **argv) {
    std::vector<std::string> files, roots, fields;
    std::string catalog, emit;
    bool policy = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--policy") == 0)
            policy = true;
        else if (std::strcmp(argv[i], "--emit") == 0 && i + 1 < argc) {
            policy = true;
            emit = argv[++i];
        }
        else if (std::strcmp(argv[i], "--field-catalog") == 0 && i + 1 < argc)
            catalog = argv[++i];
        else if (std::strcmp(argv[i], "--schema-root") == 0 && i + 1 < argc)
            roots.emplace_back(argv[++i]);
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs("usage: nrc-frontend-driver [--policy] [--emit FILE] [--field-catalog FILE] [--schema-root DIR]... "
                   "FILE.nrb...\n",
                   stderr);
        return 2;
    }
    std::string error;
    if (policy) {
        // A policy compilation reads the policy's own flow fields, as the command line hands them.
        for (size_t i = 0; i < nrc_policy_field_count(); ++i) fields.emplace_back(nrc_policy_field_name(i));
    } else if (!nrc::testdriver::catalog_fields(catalog, roots, &fields, &error)) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    nrc::testdriver::Outcome o = emit.empty() ? nrc::testdriver::run_frontend(files, fields, policy, true)
                                              : nrc::testdriver::emit_policy(files, fields, emit);
    std::fwrite(o.text.data(), 1, o.text.size(), o.status ? stderr : stdout);
    return o.status;
}
