/* The `api` section of the engine configuration. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/api_loop.h"

NV_API_C_BEGIN

#define NV_API_SOCKET_PATH_MAX 103
#define NV_API_TRUSTED_MAX 32

typedef struct nv_api_config {
    unsigned char enabled;
    unsigned char local_configured;
    char socket_path[NV_API_SOCKET_PATH_MAX + 1];
    uint32_t owner;
    unsigned char https_enabled;
    char listen_address[46];
    uint32_t port;
    char *certificate_file;
    char *private_key_file;
    char *trusted_client_certificate_files[NV_API_TRUSTED_MAX];
    uint32_t trusted_count;
    nv_api_limits limits;
    uint32_t max_streams;
} nv_api_config;

int nv_api_config_from_json(const cJSON *document, nv_api_config **out, char *message, size_t size);
int nv_api_config_parse(const char *text, size_t length, nv_api_config **out, char *message, size_t size);
int nv_api_config_validate_identity(const nv_api_config *config, uid_t uid);
void nv_api_config_free(nv_api_config *config);

NV_API_C_END
