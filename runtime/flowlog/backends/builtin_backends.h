#pragma once

/* Back-end types compiled into the runtime, registered by nv_backend_register_builtins. */

#include "nv/nv_flowlog_backend.h"

extern const nv_backend_type nv_backend_type_csv;
extern const nv_backend_type nv_backend_type_json;
extern const nv_backend_type nv_backend_type_toon;
extern const nv_backend_type nv_backend_type_stdout;
extern const nv_backend_type nv_backend_type_nats;
extern const nv_backend_type nv_backend_type_sqlite;
extern const nv_backend_type nv_backend_type_parquet;
