/* The operations the engine and its modules are known to offer, and whether each only reads. */
#pragma once

#include <stddef.h>

#include "api/api_c.h"

NV_API_C_BEGIN

enum { NV_API_OPERATION_READ = 0, NV_API_OPERATION_CONTROL = 1 };
enum { NV_API_OWNER_ENGINE = 0, NV_API_OWNER_MODULE = 1 };

typedef struct nv_api_operation_row {
    const char *name;
    int owner;
    int op_class;
} nv_api_operation_row;

#define NV_API_BASELINE_OPERATIONS 43

extern const nv_api_operation_row nv_api_baseline_operations[NV_API_BASELINE_OPERATIONS];

/* The row of that name, or null. */
const nv_api_operation_row *nv_api_operation_find(const char *name);
/* The row's class; control for an unknown name or null. */
int nv_api_operation_class_of(const char *name);

NV_API_C_END
