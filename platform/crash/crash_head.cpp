/*
 * The report head is rendered whenever the tags or contexts change, never in the handler, and
 * published by one atomic pointer swap. Replaced heads stay alive until reporting stops, since
 * a handler may be reading one.
 */
#include <cstdio>
#include <mutex>
#include <vector>

#include "crash/crash_state.h"

namespace {

std::atomic<const std::string *> g_head{nullptr};
std::mutex g_retired_mutex;
std::vector<const std::string *> g_retired;

} /* namespace */

std::string crash_json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void crash_publish_head(const crash_state &state) {
    std::string head = "{\"release\":" + crash_json_string(state.release) +
                       ",\"environment\":" + crash_json_string(state.environment) + ",\"tags\":{";
    bool first = true;
    for (const auto &[key, value] : state.tags) {
        head += (first ? "" : ",") + crash_json_string(key) + ":" + crash_json_string(value);
        first = false;
    }
    head += "},\"contexts\":{";
    first = true;
    for (const auto &[key, value] : state.contexts) {
        head += (first ? "" : ",") + crash_json_string(key) + ":" + value;
        first = false;
    }
    head += "},";
    const std::string *old = g_head.exchange(new std::string(std::move(head)));
    if (old != nullptr) {
        std::lock_guard<std::mutex> lock(g_retired_mutex);
        g_retired.push_back(old);
    }
}

const std::string *crash_current_head() { return g_head.load(std::memory_order_acquire); }

void crash_retire_heads() {
    const std::string *current = g_head.exchange(nullptr);
    std::lock_guard<std::mutex> lock(g_retired_mutex);
    if (current != nullptr) g_retired.push_back(current);
    for (const std::string *head : g_retired) delete head;
    g_retired.clear();
}
