#pragma once

/*
 * Independent checks of a rendered metrics page: promtool (strict; lint remarks allowed),
 * Debian's prometheus_client (lax, so the page's lines are checked here too: one TYPE line per
 * family, buckets that never fall, +Inf equal to _count), and the samples as the client read
 * them.
 */

#include <map>
#include <string>

namespace nv_test {

/* Adds a test failure for every problem of page and returns the samples the client parsed:
 * 'name{k="v",...}' (labels sorted, values as JSON strings) to value. */
std::map<std::string, double> check_prometheus_page(const std::string &page);

} /* namespace nv_test */
