/* Packet-framework arguments made from the configuration: the core list and port devices. */
#pragma once

#include <cjson/cJSON.h>

#define NV_VDEV_BYTES 256

/* The vector to start the packet framework with: argv itself when nothing is injected, a new
 * vector (the caller frees the array, not its strings) when arguments are injected, or null on
 * failure (*new_argc is then argc). */
char **build_eal_argv(int argc, char **argv, const cJSON *config, int *new_argc);
/* 1 when the section's device string was written into out, else 0. */
int build_vdev_string(const cJSON *section, int port_index, char out[NV_VDEV_BYTES]);
