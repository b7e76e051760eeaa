#pragma once

#include <atomic>
#include <map>
#include <string>

/* What a report carries besides the crash itself, and the rendered head a handler writes. */
struct crash_state {
    std::string release;
    std::string environment;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> contexts; /* key -> rendered JSON */
    bool debug = false;
    int database_fd = -1;
};

/* Renders the JSON text a report opens with (through "contexts") and publishes it. */
void crash_publish_head(const crash_state &state);
/* The published head, read by the signal handler. */
const std::string *crash_current_head();
void crash_retire_heads();

bool crash_install_handlers(int database_fd);
void crash_remove_handlers();

std::string crash_json_string(const std::string &text);
