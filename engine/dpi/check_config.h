#pragma once

/* Checks the configuration at path with standard error captured; the exit status (0 or 2). */
int run_check_config(const char *path);
