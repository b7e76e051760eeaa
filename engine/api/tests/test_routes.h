/* Routes for exercising the API: some at the engine's real paths, some under /v1/test/. */
#pragma once

#include "api/api_loop.h"

/* Registers every test route in the process-wide registry; 0 or the first failure. */
int test_routes_register(void *unused);
/* Starts the executor and its control thread for the routes that submit jobs. */
void test_routes_attach(nv_api *api);
/* Stops the control thread after an orderly executor shutdown (the loop still runs). */
void test_routes_detach(void);
/* Frees the executor once the loop has stopped. */
void test_routes_destroy(void);
