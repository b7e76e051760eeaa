/* Whether the API service's last apply of its section was rejected. No API service publishes
 * its status in this build (the route module starts none), so no reload can have been
 * rejected yet. */
#include "api/config/config_job.h"

namespace nvconf {

bool api_reload_rejected() { return false; }

} /* namespace nvconf */
