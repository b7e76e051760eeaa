/*
 * The scans main runs over the argument vector before anything starts: where the packet
 * framework's arguments end, the configuration check, the version, the input mode and the
 * configuration path.
 */
#pragma once

/* Index of the first exact "--" (stepping over packet-framework option values), or -1. */
int eal_separator_index(int argc, char **argv);
/* True for a packet-framework option whose value is the next argument. */
bool eal_option_takes_value(const char *arg);

enum check_config_scan { CHECK_CONFIG_NONE, CHECK_CONFIG_FOUND, CHECK_CONFIG_BAD };

/* Finds --check-config PATH or --check-config=PATH among the application options; a bad use
 * prints its message to standard error. */
check_config_scan scan_check_config(int argc, char **argv, const char **path);
/* True when --version is among the application options. */
bool scan_version(int argc, char **argv);
/* True when -r, -d, -q or -i is given with a value. */
bool scan_input_mode(int argc, char **argv);
/* The value of the last -c, or null. */
const char *scan_config_path(int argc, char **argv);
