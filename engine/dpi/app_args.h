/* The application's own options, behind the separator. */
#pragma once

#include <stdint.h>

/* Set by parse_args besides the runtime's application and capture settings. */
struct app_options {
    const char *config_path;
    bool burst_given;
    bool debug;
};

extern app_options g_app_options;

/* 0, or -1 after an error message or the usage text. argv[0] is the program-name position. */
int parse_args(int argc, char **argv, const char **config_path);
void print_usage(const char *program);
/* Base-10 digits only, the whole text, at most max: true with *out set. */
bool parse_whole_number(const char *text, uint32_t max, uint32_t *out);
