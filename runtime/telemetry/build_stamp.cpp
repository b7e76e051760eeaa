/* The compiler's date and time macros live only here, so a rebuild recompiles one file. */
#include "build_stamp.h"

const char *build_stamp_date() { return __DATE__; }
const char *build_stamp_time() { return __TIME__; }

const char *build_stamp_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i386";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

const char *build_stamp_release() { return NV_RELEASE_VERSION; }
