// The bundle record passes are not part of the verifier yet, so no bundle can be judged:
// every bundle is reported as a verification that could not be completed, which callers
// print as "incomplete" and never as accepted.
#include "verify/abi9_verify.h"

extern "C" int nvsg_abi9_verify(const void *, size_t, nvsg_abi9_result *) { return -1; }

extern "C" int nvsg_abi9_verify_common_envelope(const void *, size_t, nvsg_abi9_result *) { return -1; }
