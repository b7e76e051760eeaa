/*
 * Service-manager notification over the systemd notify datagram protocol
 * (NOTIFY_SOCKET). Senders return 0 when the datagram was sent, 1 when no
 * notify socket is configured, -1 on failure with errno kept from the failing
 * call. Each call opens its own socket, so any thread may notify.
 */
#ifndef NV_SYSTEMD_H
#define NV_SYSTEMD_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* "READY=1", with "\nSTATUS=<status>" when status is given; cut to 255 bytes. */
NV_API int nv_systemd_notify_ready(const char *status);
/* "WATCHDOG=1", with "\nSTATUS=<status>" when status is given; cut to 255 bytes. */
NV_API int nv_systemd_notify_watchdog(const char *status);
/* "STATUS=<status>"; a null status sends nothing and returns 1. */
NV_API int nv_systemd_notify_status(const char *status);
NV_API int nv_systemd_notify_stopping(void);
/* "EXTEND_TIMEOUT_USEC=<microseconds>". */
NV_API int nv_systemd_notify_extend_timeout(uint64_t microseconds);
/*
 * Half the watchdog period the service manager asks for (WATCHDOG_USEC, for
 * this process when WATCHDOG_PID is set), in milliseconds and at least 1:
 * 0 with out_ms filled, or -1.
 */
NV_API int nv_systemd_watchdog_interval_ms(uint64_t *out_ms);

NV_EXTERN_C_END

#endif
