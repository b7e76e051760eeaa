#pragma once

#include "nv/nv_stats.h"

/* The incident recorder the engine registered for the commands, or null before that. */
nv_incident_recorder *telemetry_incident_recorder(void);
