/* C linkage markers for the API's headers, which C and C++ callers both include. */
#pragma once

#ifdef __cplusplus
#define NV_API_C_BEGIN extern "C" {
#define NV_API_C_END }
#else
#define NV_API_C_BEGIN
#define NV_API_C_END
#endif
