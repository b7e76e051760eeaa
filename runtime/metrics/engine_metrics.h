#pragma once

/* The engine's own metric families, written straight into the rendering's writer. */

#include "metrics/prom_writer.h"

struct nv_incident_recorder;

/* plugins_readable: the metrics section is open, so plug-in blocks and lifecycle entries can
 * be read; without it the families that need them are left out. */
void engine_metrics_render(nv_prom_writer *w, const nv_incident_recorder *recorder, bool plugins_readable);
/* The plug-in state-pool families (HELP and TYPE always, then one sample per usage row). */
void engine_metrics_render_state_pools(nv_prom_writer *w);
