// nrc-frontend-driver [--policy [--emit FILE]] [--field-catalog FILE] [--schema-root DIR]... FILE.nrb...
// Test-only (never installed): takes the field names from the catalogue (the built-in
// default unless a file or roots are named; a policy run takes the policy's own
// condition fields instead), runs the sources, collects and lowers,
// and prints the one diagnostic line, or a JSON dump of what the front end built,
// exiting 1 or 0 accordingly. With --emit, a policy run also encodes the build into a
// verified .nvpc file (exit 1 with the reason when it cannot).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
        else if (std::strcmp(argv[i], "--emit") == 0 && i + 1 < argc)
            emit = argv[++i];
        else if (std::strcmp(argv[i], "--field-catalog") == 0 && i + 1 < argc)
            catalog = argv[++i];
        else if (std::strcmp(argv[i], "--schema-root") == 0 && i + 1 < argc)
            roots.emplace_back(argv[++i]);
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty() || (!emit.empty() && !policy)) {
        std::fputs("usage: nrc-frontend-driver [--policy [--emit FILE]] [--field-catalog FILE] [--schema-root DIR]... "
                   "FILE.nrb...\n",
                   stderr);
        return 2;
    }
    std::string error;
    if (policy) {
        // A policy compilation reads the policy's own flow fields, as the command line hands them.
        fields = nrc::testdriver::policy_fields();
    } else if (!nrc::testdriver::catalog_fields(catalog, roots, &fields, &error)) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    nrc::testdriver::Outcome o = nrc::testdriver::run_frontend(files, fields, policy, true);
    std::fwrite(o.text.data(), 1, o.text.size(), o.status ? stderr : stdout);
    if (o.status || emit.empty()) return o.status;
    if (!nrc::testdriver::emit_policy(files, emit, &error)) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    return 0;
}
