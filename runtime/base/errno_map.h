#pragma once

/* Native errno to the interface's fixed number (positive); 0 stays 0. A native number with no
 * fixed counterpart becomes NV_EIO, never a number that means something else in the fixed set. */
int nv_errno_from_native(int native_errno);

/* The fixed number back to native errno (positive); 0 when the fixed set has no such number. */
int nv_errno_to_native(int fixed_errno);
