/* The engine's log line: "[YYYY-MM-DD hh:mm:ss.mmm] LEVEL component: message" on standard error. */
#ifndef NV_LOG_H
#define NV_LOG_H

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* DEBUG lines of the runtime are written only while this equals 1; the runtime never writes it. */
NV_API extern volatile int g_nv_debug;

NV_API int nv_log_init(void);
NV_API void nv_log_set_level(int level);

/* Formats the local wall-clock time, 23 characters and a NUL, into a 24-byte buffer. */
NV_API void _nv_log_timestamp(char buf[24]);

NV_EXTERN_C_END

#endif
