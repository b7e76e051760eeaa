/*
 * One retention pass over a source of the Parquet store: removes leftover temporary files and
 * deletes file groups, oldest first, while they are past the age limit or the source is over
 * its size limit. Called only by the writer that holds the source's lock. Reports nothing:
 * whatever cannot be removed stays for the next pass.
 */
#ifndef NV_FLOWLOG_PARQUET_RETENTION_H
#define NV_FLOWLOG_PARQUET_RETENTION_H

#include <stdint.h>

#include "nv/nv_parquet_config.h"

/* now_ms: wall clock of the writer pass, Unix ms. */
void nv_parquet_retention_pass(const nv_parquet_backend_config *settings, uint64_t now_ms);

#endif
