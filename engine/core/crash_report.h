/* Crash reporting of the engine process, from its crash_reporting configuration section. */
#pragma once

#include <cjson/cJSON.h>

/* Starts reporting when the section asks for it, then evaluates NV_CRASH_REPORT_TEST. Never
 * fails the start-up. mode: "mirror", "pcap" or "inline". */
void nv_crash_report_init(const cJSON *config, const char *mode);
/* Attaches the loaded plug-ins (id -> version) while reporting is active. */
void nv_crash_report_set_plugins(void);
void crash_report_close(void);

/* Where the handler executable is looked for when the configuration names none: beside the
 * executable, then in ../libexec/norvane. Writes the first executable one into out (1024
 * bytes); false when none is. */
bool crash_handler_search(const char *executable_dir, char out[1024]);
/* NV_CRASH_REPORT_TEST: true for "segv" or "abort", with ":<digits>" or nothing after it. */
bool crash_test_parse(const char *text, char kind[8], unsigned *delay_sec);
