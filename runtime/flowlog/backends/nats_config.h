#pragma once

/* Settings of a "nats" back end. Credentials never stand in the configuration: it names the
 * environment variables that hold them, read at each connection attempt. */

#include <cstddef>
#include <cstdint>
#include <string>

struct cJSON;

struct nats_settings {
    std::string url = "nats://127.0.0.1:4222";
    std::string subject = "norvane.flowlog.v1";
    std::string source_id;
    bool jetstream = false;
    bool lz4 = false;
    uint32_t connect_timeout_ms = 1000;
    uint32_t publish_timeout_ms = 1000;
    uint32_t reconnect_wait_ms = 500;
    std::string token_env;
    std::string user_env;
    std::string password_env;
    bool tls = false;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string server_name;
};

/* 0, or -4 with "key: problem" in errbuf for the first failing key. */
int nats_parse_config(const cJSON *config, nats_settings *out, char *errbuf, size_t errsize);
