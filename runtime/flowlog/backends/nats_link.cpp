#include "flowlog/backends/nats_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "nv/nv_flowlog_nats.h"

namespace {

constexpr int64_t kDefaultPingIntervalMs = 60000;
constexpr uint32_t kBackoffCapMs = 10000;
constexpr uint64_t kStartWaitSliceMs = 50;

std::atomic<int> g_live_links{0};
std::atomic<int> g_live_threads{0};
std::atomic<int64_t> g_ping_interval_ms{kDefaultPingIntervalMs};

const std::string &url_at_rotation(const nats_link *l) {
    if (l->rotation == 0 || l->rotation > l->known.size()) return l->settings.url;
    return l->known[l->rotation - 1].url;
}

/* The rotation moves on; a known server that keeps failing and is no longer announced is
 * forgotten. A full round ends in a back-off step. Caller holds the lock. */
void advance_after_failed_attempt(nats_link *l) {
    if (l->rotation >= 1 && l->rotation <= l->known.size()) {
        nats_known_server &server = l->known[l->rotation - 1];
        if (++server.failures > 2 && !server.listed) l->known.erase(l->known.begin() + long(l->rotation - 1));
    }
    l->rotation = (l->rotation + 1) % (l->known.size() + 1);
    if (l->rotation != 0)
        l->next_attempt_ms = nats_now_ms() + l->settings.reconnect_wait_ms;
    else
        l->next_attempt_ms = nats_now_ms() + nats_link_step_backoff_locked(l);
}

struct attempt_result {
    natsStatus status = NATS_OK;
    natsConnection *nc = nullptr;
    jsCtx *js = nullptr;
    std::string detail; /* a more telling outcome than the status alone */
    std::vector<std::string> resolved;
    bool resolved_valid = false;
};

const char *env_value(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

/* The host name the server's certificate must carry. A name in the URL is checked as it
 * stands; an IP literal needs a name to check against (the library matches names only), so
 * without one the attempt fails rather than connecting unchecked. */
bool expected_tls_host(const nats_link *l, const std::string &target_host, bool announced, std::string *out) {
    if (!l->settings.server_name.empty()) {
        *out = l->settings.server_name;
        return true;
    }
    if (!host_is_ip_literal(target_host)) {
        *out = target_host;
        return true;
    }
    if (announced && !l->default_tls_host.empty()) {
        *out = l->default_tls_host;
        return true;
    }
    return false;
}

void resolve_addresses(const std::string &host, attempt_result *r) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return;
    for (addrinfo *a = list; a != nullptr && r->resolved.size() < kNatsResolvedMax; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            r->resolved.emplace_back(text);
    }
    freeaddrinfo(list);
    r->resolved_valid = true;
}

attempt_result connect_once(const nats_link *l, const std::string &target, bool announced) {
    attempt_result r;
    const nats_settings &s = l->settings;
    const char *token = nullptr, *user = nullptr, *password = nullptr;
    if (!s.token_env.empty()) {
        token = env_value(s.token_env);
        if (token == nullptr) {
            r.status = NATS_INVALID_ARG;
            r.detail = "credential variable unset or empty, retrying with backoff";
            return r;
        }
    } else if (!s.user_env.empty()) {
        user = env_value(s.user_env);
        password = env_value(s.password_env);
        if (user == nullptr || password == nullptr) {
            r.status = NATS_INVALID_ARG;
            r.detail = "credential variable unset or empty, retrying with backoff";
            return r;
        }
    }
    std::string tls_host;
    if (s.tls) {
        std::string target_host;
        int target_port;
        if (!url_host_port(target, &target_host, &target_port)) target_host.clear();
        if (!expected_tls_host(l, target_host, announced, &tls_host)) {
            r.status = NATS_INVALID_ARG;
            r.detail = "tls.server_name is needed to check the certificate of IP address " + target_host +
                       ", retrying with backoff";
            return r;
        }
    }
    natsOptions *opts = nullptr;
    natsStatus st = natsOptions_Create(&opts);
    if (st == NATS_OK) st = natsOptions_SetURL(opts, target.c_str());
    if (st == NATS_OK) st = natsOptions_SetName(opts, "nv-dpi-flowlog");
    if (st == NATS_OK) st = natsOptions_SetTimeout(opts, s.connect_timeout_ms);
    if (st == NATS_OK)
        st = static_cast<natsStatus>(nv_flowlog_nats_set_link_options(opts, s.publish_timeout_ms, g_ping_interval_ms));
    if (st == NATS_OK && token != nullptr) st = natsOptions_SetToken(opts, token);
    if (st == NATS_OK && user != nullptr) st = natsOptions_SetUserInfo(opts, user, password);
    if (st == NATS_OK && s.tls) {
        st = natsOptions_SetSecure(opts, true);
        if (st == NATS_OK && !s.ca_file.empty()) st = natsOptions_LoadCATrustedCertificates(opts, s.ca_file.c_str());
        if (st == NATS_OK && !s.cert_file.empty())
            st = natsOptions_LoadCertificatesChain(opts, s.cert_file.c_str(), s.key_file.c_str());
        if (st == NATS_OK) st = natsOptions_SetExpectedHostname(opts, tls_host.c_str());
    }
    if (st == NATS_OK) st = natsConnection_Connect(&r.nc, opts);
    natsOptions_Destroy(opts);
    if (st == NATS_OK && s.jetstream) {
        jsOptions jo;
        jsOptions_Init(&jo);
        jo.Wait = s.publish_timeout_ms;
        st = natsConnection_JetStream(&r.js, r.nc, &jo);
        if (st != NATS_OK) {
            natsConnection_Close(r.nc);
            natsConnection_Destroy(r.nc);
            r.nc = nullptr;
            r.js = nullptr;
        }
    }
    r.status = st;
    if (st != NATS_OK && r.nc != nullptr) {
        natsConnection_Destroy(r.nc);
        r.nc = nullptr;
    }
    return r;
}

void discard(attempt_result &r) {
    if (r.js != nullptr) jsCtx_Destroy(r.js);
    if (r.nc != nullptr) {
        natsConnection_Close(r.nc);
        natsConnection_Destroy(r.nc);
    }
    r.js = nullptr;
    r.nc = nullptr;
}

void nats_connector_main(nats_link *l) {
    std::unique_lock<std::mutex> held(l->lock);
    const uint64_t generation = l->generation;
    while (!l->stop) {
        l->attempt_wanted.wait(held, [&] { return l->requested || l->stop; });
        if (l->stop) break;
        l->requested = false;
        std::string target = url_at_rotation(l);
        if (!l->stalled_url.empty() && l->stalled_url == target) {
            l->rotation = (l->rotation + 1) % (l->known.size() + 1);
            if (l->rotation == 0) {
                l->next_attempt_ms = nats_now_ms() + nats_link_step_backoff_locked(l);
                record_failure_locked(l, NATS_TIMEOUT, "connect", "server still stalled, retrying with backoff");
                l->in_progress = false;
                l->attempt_done.notify_all();
                continue;
            }
            target = url_at_rotation(l);
        }
        if (l->next_attempt_ms != 0) l->attempts_after_backoff++;
        const bool announced = l->rotation != 0;
        l->attempt_url = target;
        l->attempt_start_ms = nats_now_ms();
        held.unlock();

        attempt_result result = connect_once(l, target, announced);
        if (result.status == NATS_OK && !announced && !host_is_ip_literal(l->host)) resolve_addresses(l->host, &result);

        held.lock();
        if (l->stop || l->generation != generation) {
            discard(result);
            if (l->generation != generation) {
                l->stalled_running--;
                l->stalled_url.clear();
            }
            break;
        }
        if (result.status != NATS_OK) {
            advance_after_failed_attempt(l);
            record_failure_locked(l, result.status, "connect",
                                  result.detail.empty() ? "retrying with backoff" : result.detail.c_str());
        } else {
            if (l->handover != nullptr) {
                natsConnection *old = l->handover;
                jsCtx *old_js = l->handover_js;
                attempt_result stale;
                stale.nc = old;
                stale.js = old_js;
                discard(stale);
            }
            l->handover = result.nc;
            l->handover_js = result.js;
            if (!announced) {
                if (result.resolved_valid) l->resolved = result.resolved;
            } else {
                /* Found by URL: the list may have changed while the attempt ran. */
                for (nats_known_server &k : l->known)
                    if (k.url == target) k.failures = 0;
            }
            l->rotation = 0;
            l->next_attempt_ms = 0;
        }
        l->in_progress = false;
        l->attempt_start_ms = 0;
        l->attempt_url.clear();
        l->attempt_done.notify_all();
    }
    held.unlock();
    g_live_threads--;
    nats_link_release(l);
}

/* Starts a detached connector; the thread holds a reference. Caller holds the lock. */
bool start_connect_thread(nats_link *l) {
    l->references++;
    g_live_threads++;
    try {
        std::thread(nats_connector_main, l).detach();
    } catch (const std::system_error &) {
        l->references--;
        g_live_threads--;
        return false;
    }
    return true;
}

bool parse_port(const std::string &text, int *port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

void refresh_known_servers(nats_link *l, char **servers, int count) {
    for (nats_known_server &k : l->known) k.listed = false;
    for (int i = 0; i < count; i++) {
        std::string host;
        int port;
        if (!url_host_port(servers[i], &host, &port)) continue;
        if (port == l->port) {
            bool configured = strcasecmp(host.c_str(), l->host.c_str()) == 0;
            for (const std::string &address : l->resolved) configured = configured || host == address;
            if (configured) continue;
        }
        bool found = false;
        for (nats_known_server &k : l->known) {
            if (k.port == port && strcasecmp(k.host.c_str(), host.c_str()) == 0) {
                k.listed = true;
                found = true;
            }
        }
        if (!found) {
            nats_known_server k;
            k.url = servers[i];
            k.host = host;
            k.port = port;
            k.listed = true;
            l->known.push_back(k);
        }
    }
    for (size_t i = 0; i < l->known.size();) {
        nats_known_server &k = l->known[i];
        k.missing = k.listed ? 0 : k.missing + 1;
        if (k.missing > 2)
            l->known.erase(l->known.begin() + long(i));
        else
            i++;
    }
    if (l->rotation > l->known.size()) l->rotation = 0;
}

} /* namespace */

uint64_t nats_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

bool host_is_ip_literal(const std::string &host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool url_host_port(const std::string &url, std::string *host, int *port) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/,", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string h, port_text;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        h = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port_text = rest.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        h = authority.substr(0, colon);
        if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    if (h.empty() || h.size() > 255) return false;
    int p = 4222;
    if (!port_text.empty() && !parse_port(port_text, &p)) return false;
    *host = h;
    *port = p;
    return true;
}

uint32_t nats_link_step_backoff_locked(nats_link *l) {
    l->backoff_ms = nv_flowlog_nats_next_backoff_ms(l->backoff_ms, l->settings.reconnect_wait_ms);
    return l->backoff_ms;
}

void record_failure_locked(nats_link *l, natsStatus status, const char *name, const char *outcome) {
    l->last_status = status == NATS_OK ? NATS_ERR : status;
    std::snprintf(l->last_error, sizeof l->last_error, "%s: %s; %s", name, natsStatus_GetText(status), outcome);
}

void record_failure(nats_link *l, natsStatus status, const char *name, const char *outcome) {
    std::lock_guard<std::mutex> held(l->lock);
    record_failure_locked(l, status, name, outcome);
}

nats_link *nats_link_start(const nats_settings &settings) {
    auto *l = new (std::nothrow) nats_link(settings);
    if (l == nullptr) return nullptr;
    if (!url_host_port(settings.url, &l->host, &l->port)) {
        l->host.clear();
        l->port = 4222;
    }
    if (!l->host.empty() && !host_is_ip_literal(l->host)) l->default_tls_host = l->host;
    g_live_links++;
    std::unique_lock<std::mutex> held(l->lock);
    l->references = 1;
    l->requested = true;
    l->in_progress = true;
    if (!start_connect_thread(l)) {
        held.unlock();
        g_live_links--;
        delete l;
        return nullptr;
    }
    const uint64_t deadline = nats_now_ms() + settings.connect_timeout_ms + 250;
    while (l->in_progress) {
        const uint64_t now = nats_now_ms();
        if (now >= deadline) break;
        const uint64_t slice = std::min<uint64_t>(kStartWaitSliceMs, deadline - now);
        l->attempt_done.wait_for(held, std::chrono::milliseconds(slice));
    }
    return l;
}

bool take_or_request_connection(nats_link *l, natsConnection **nc, jsCtx **js) {
    std::lock_guard<std::mutex> held(l->lock);
    const uint64_t now = nats_now_ms();
    if (l->in_progress && l->stalled_running == 0 && l->attempt_start_ms != 0 &&
        now - l->attempt_start_ms >= uint64_t{l->settings.connect_timeout_ms} + 1000) {
        /* The stalled attempt's thread notices the new generation when its attempt returns
         * and throws the result away. */
        const size_t rotation = l->rotation;
        const uint32_t backoff = l->backoff_ms;
        const uint64_t next = l->next_attempt_ms;
        l->generation++;
        l->stalled_running++;
        l->stalled_url = l->attempt_url;
        l->in_progress = false;
        if (start_connect_thread(l)) {
            advance_after_failed_attempt(l);
            record_failure_locked(l, NATS_TIMEOUT, "connect", "server stalled, trying the next one with backoff");
            l->attempt_done.notify_all();
        } else {
            l->generation--;
            l->stalled_running--;
            l->stalled_url.clear();
            l->in_progress = true;
            l->rotation = rotation;
            l->backoff_ms = backoff;
            l->next_attempt_ms = next;
        }
    }
    if (l->handover != nullptr) {
        *nc = l->handover;
        *js = l->handover_js;
        l->handover = nullptr;
        l->handover_js = nullptr;
        return true;
    }
    if (!l->in_progress && (l->next_attempt_ms == 0 || now >= l->next_attempt_ms)) {
        l->attempt_start_ms = 0;
        l->requested = true;
        l->in_progress = true;
        l->attempt_wanted.notify_all();
    }
    return false;
}

void nats_connection_destroy(nats_link *l, natsConnection **nc, jsCtx **js) {
    char **servers = nullptr;
    int count = 0;
    if (*nc != nullptr && natsConnection_GetServers(*nc, &servers, &count) != NATS_OK) {
        servers = nullptr;
        count = 0;
    }
    if (*js != nullptr) jsCtx_Destroy(*js);
    if (*nc != nullptr) {
        natsConnection_Close(*nc);
        natsConnection_Destroy(*nc);
    }
    *js = nullptr;
    *nc = nullptr;
    {
        std::lock_guard<std::mutex> held(l->lock);
        refresh_known_servers(l, servers, count);
    }
    for (int i = 0; i < count; i++) std::free(servers[i]);
    std::free(servers);
}

void nats_link_release(nats_link *l) {
    natsConnection *nc;
    jsCtx *js;
    {
        std::lock_guard<std::mutex> held(l->lock);
        if (--l->references > 0) return;
        nc = l->handover;
        js = l->handover_js;
    }
    if (js != nullptr) jsCtx_Destroy(js);
    if (nc != nullptr) {
        natsConnection_Close(nc);
        natsConnection_Destroy(nc);
    }
    g_live_links--;
    delete l;
}

int nv_flowlog_nats_test_live_links(void) { return g_live_links.load(); }
int nv_flowlog_nats_test_live_connect_threads(void) { return g_live_threads.load(); }

void nv_flowlog_nats_set_test_ping_interval_ms(int64_t ms) {
    g_ping_interval_ms.store(ms < 1 ? kDefaultPingIntervalMs : ms);
}

int nv_flowlog_nats_set_link_options(natsOptions *options, int64_t write_deadline_ms, int64_t ping_interval_ms) {
    if (options == nullptr) return NATS_INVALID_ARG;
    natsStatus st = natsOptions_SetAllowReconnect(options, false);
    if (st == NATS_OK) st = natsOptions_SetWriteDeadline(options, write_deadline_ms);
    if (st == NATS_OK) st = natsOptions_SetPingInterval(options, ping_interval_ms);
    if (st == NATS_OK) st = natsOptions_SetMaxPingsOut(options, 2);
    return st;
}

uint32_t nv_flowlog_nats_next_backoff_ms(uint32_t previous, uint32_t reconnect_wait_ms) {
    if (previous == 0) return reconnect_wait_ms;
    const uint32_t cap = reconnect_wait_ms > kBackoffCapMs ? reconnect_wait_ms : kBackoffCapMs;
    const uint64_t doubled = uint64_t{previous} * 2;
    return doubled > cap ? cap : static_cast<uint32_t>(doubled);
}
