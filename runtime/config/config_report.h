#pragma once

/* One configuration error: an ERR line from the engine component and the same message
 * recorded as a diagnostic under the dotted member path (null or "" for none). */
void config_report_error(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));
