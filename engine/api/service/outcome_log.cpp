#include <cstring>

#include "api/service/api_service.h"
#include "base/log_line.h"

void nv_api_service_log_outcome(const char *action, nv_api_service *service, int error)
{
    nv_api_status st;
    nv_api_service_status(service, &st);
    const char *local = nv_api_listener_state_word(st.local.state);
    const char *https = nv_api_listener_state_word(st.https.state);
    auto generation = static_cast<unsigned long long>(st.active_generation);
    if (error != 0)
        NV_LOG_WARNING("api", "%s rejected: %s (active generation %llu, local %s, https %s)", action,
                       st.message[0] ? st.message : strerror(error), generation, local, https);
    else if (st.error != 0)
        NV_LOG_WARNING("api", "%s: generation %llu active, local %s, https %s: %s", action, generation, local, https,
                       st.message);
    else if (st.local.state != NV_API_LISTENER_DISABLED || st.https.state != NV_API_LISTENER_DISABLED)
        NV_LOG_INFO("api", "%s: generation %llu active, local %s, https %s", action, generation, local, https);
    else
        NV_LOG_INFO("api", "%s: generation %llu active, API disabled by configuration", action, generation);
}
