#pragma once

/* Native errno to the interface's fixed number (positive); values that agree pass through. */
int nv_errno_from_native(int native_errno);
