// Commands whose compilers and decoders are not part of nrc yet: each answers with one
// line that says so, as an internal failure, so callers never mistake it for a result.
#include <cstdio>

#include "cli/cli.h"

namespace {

int not_built(const char *what) {
    char text[128];
    std::snprintf(text, sizeof text, "%s is not built yet", what);
    return nrc::cli::message(nrc::cli::kSoftware, text);
}

}  // namespace

extern "C" int nrc_cli_build(int, char **) { return not_built("build"); }
extern "C" int nrc_cli_lint(int, char **) { return not_built("lint"); }
extern "C" int nrc_cli_inspect(int, char **) { return not_built("inspect"); }
extern "C" int nrc_cli_inspect_ir(int, char **) { return not_built("inspect --ir"); }
extern "C" int nrc_cli_diff(int, char **) { return not_built("diff"); }
extern "C" int nrc_cli_geo(int, char **) { return not_built("geo"); }
