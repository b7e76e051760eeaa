#pragma once

/* The DHCP and DNS modules' blocks (decoded by the statistics layer) as JSON pieces. */

#include <cjson/cJSON.h>

#include "stats/module_blocks.h"

/* {"NOERROR",…,"OTHER"} of a DNS block. */
cJSON *build_rcode_json(const dns_block &block);
