/* Export and linkage markers shared by every public runtime header. */
#ifndef NV_API_H
#define NV_API_H

#ifdef __cplusplus
#define NV_EXTERN_C_BEGIN extern "C" {
#define NV_EXTERN_C_END }
#else
#define NV_EXTERN_C_BEGIN
#define NV_EXTERN_C_END
#endif

/* The library is built with hidden visibility; only what carries NV_API is exported. */
#define NV_API __attribute__((visibility("default")))

#endif
