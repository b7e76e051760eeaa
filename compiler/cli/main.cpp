#include "cli/cli.h"

namespace {
constexpr char kVersion[] = "0.1.8-rc.33";
}

int main(int argc, char **argv) { return nrc_cli_main(argc, argv, kVersion); }
