#pragma once

/* The renderer's side of the emit-callback registry. */

#include "metrics/prom_writer.h"

/* Calls every registered callback in table order under the registry's read lock, with the
 * writer's owner set to each entry's owner and the metadata table emptied once before the first. */
void prom_run_emit_callbacks(nv_prom_writer *w);
