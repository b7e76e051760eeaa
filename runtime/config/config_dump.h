#pragma once

#include "nv/nv_config.h"

/* The INFO lines of nv_config_dump for any configuration (nv_config_dump passes the running one). */
void nv_config_dump_config(const nv_config *config);
