// nrc-frontend-driver [--policy] [--lower] [--field PATH]... FILE.nrb...
// Test-only (never installed): prints the one diagnostic line, or a JSON dump of what
// the front end built, and exits 1 or 0 accordingly.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testdriver/frontend_dump.h"

int main(int argc, char **argv) {
    std::vector<std::string> files, fields;
    bool policy = false, lower = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--policy") == 0)
            policy = true;
        else if (std::strcmp(argv[i], "--lower") == 0)
            lower = true;
        else if (std::strcmp(argv[i], "--field") == 0 && i + 1 < argc)
            fields.emplace_back(argv[++i]);
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs("usage: nrc-frontend-driver [--policy] [--lower] [--field PATH]... FILE.nrb...\n", stderr);
        return 2;
    }
    nrc::testdriver::Outcome o = nrc::testdriver::run_frontend(files, fields, policy, lower);
    std::fwrite(o.text.data(), 1, o.text.size(), o.status ? stderr : stdout);
    return o.status;
}
