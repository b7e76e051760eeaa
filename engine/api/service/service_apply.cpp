/* One apply of the api section: prepare off the loop, install in three loop steps, then commit
 * the whole staged set or release it while the active set keeps serving. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/api_executor.h"
#include "api/service/service_internal.h"
#include "api/tls/api_tls.h"
#include "nv/nv_config.h"

namespace {

constexpr int kBacklog = 16;

struct Failure {
    const char *side = nullptr;
    const char *stage = nullptr;
    int error = 0;
};

nv_api_listener_status failed(const char *stage, int error) { return {NV_API_LISTENER_FAILED, stage, error ? error : EIO}; }

bool equal_limits(const nv_api_limits &a, const nv_api_limits &b)
{
    return a.max_connections == b.max_connections && a.max_header_bytes == b.max_header_bytes &&
           a.max_body_bytes == b.max_body_bytes && a.header_ms == b.header_ms &&
           a.max_pending_output_bytes == b.max_pending_output_bytes && a.output_stall_ms == b.output_stall_ms;
}

/* Tried as IPv4, then as IPv6; a non-blocking, close-on-exec socket listening on the port. */
int https_socket(const nv_api_config *c, int *fd_out)
{
    sockaddr_storage ss{};
    socklen_t len;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, c->listen_address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(c->port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, c->listen_address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(c->port));
        len = sizeof *v6;
    } else {
        return EINVAL;
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, kBacklog) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    *fd_out = fd;
    return 0;
}

class Apply {
public:
    explicit Apply(nv_api_service *s) : s_(s), a_(s->active) {}

    int run()
    {
        staged_.local_status = staged_.https_status = {NV_API_LISTENER_DISABLED, nullptr, 0};
        snprintf(parser_message_, sizeof parser_message_, "engine configuration unreadable or invalid JSONC");
        reload_ = a_.config != nullptr;
        pthread_mutex_lock(&s_->state_mutex);
        number_ = ++s_->attempts;
        pthread_mutex_unlock(&s_->state_mutex);

        if (!parse()) {
            staged_.local_status = staged_.https_status = {NV_API_LISTENER_FAILED, "config", EINVAL};
            return fail({"api", "config", EINVAL}, true);
        }
        nv_api_config *c = staged_.config;
        /* A failed identity check prepares no socket on either side. */
        if (c->enabled && prepare_local(c) && c->https_enabled) prepare_https(c);
        bool serve = staged_.local || staged_.https_fd >= 0;
        Failure side = first_failed_side();
        if (side.side) {
            if (reload_ || !serve) return fail(side, false);
            snprintf(message_, sizeof message_, "startup: %s %s: %s", side.side, side.stage, strerror(side.error));
            last_error_ = side.error;
        }
        if (serve && !s_->api) {
            Failure f = start_loop(c);
            if (f.stage) return fail_installing(f);
        }
        if (!s_->api) return commit();
        return install();
    }

private:
    bool parse()
    {
        cJSON *doc = nv_config_load_json(s_->path);
        if (!doc) return false;
        nv_api_config_from_json(doc, &staged_.config, parser_message_, sizeof parser_message_);
        cJSON_Delete(doc);
        return staged_.config != nullptr;
    }

    /* False only when the identity check failed. */
    bool prepare_local(nv_api_config *c)
    {
        if (nv_api_config_validate_identity(c, geteuid()) != 0) {
            staged_.local_status = failed("identity", errno);
            return false;
        }
        if (!c->local_configured) return true;
        const char *stage = "local";
        int rc;
        if (a_.local && strcmp(nv_api_local_path(a_.local), c->socket_path) == 0) {
            if (a_.config->owner == c->owner) {
                staged_.local = a_.local;
                staged_.local_bound = a_.local_bound;
                staged_.local_status = {NV_API_LISTENER_RUNNING, nullptr, 0};
                return true;
            }
            stage = "local_replacement";
            rc = nv_api_local_prepare_replacement(a_.local, c->owner, kBacklog, &staged_.local);
            replacement_ = rc == 0;
        } else {
            rc = nv_api_local_prepare(c->socket_path, c->owner, kBacklog, &staged_.local);
        }
        staged_.local_status = rc == 0 ? nv_api_listener_status{NV_API_LISTENER_RUNNING, nullptr, 0} : failed(stage, errno);
        return true;
    }

    void prepare_https(nv_api_config *c)
    {
        if (nv_api_tls_prepare(c->certificate_file, c->private_key_file, c->trusted_client_certificate_files,
                               c->trusted_count, &staged_.tls) != 0 ||
            nv_api_tls_fingerprint(staged_.tls, staged_.fingerprint) != 0) {
            SSL_CTX_free(staged_.tls);
            staged_.tls = nullptr;
            staged_.https_status = failed("credentials", EINVAL);
            return;
        }
        if (a_.https_fd >= 0 && a_.config->port == c->port && strcmp(a_.config->listen_address, c->listen_address) == 0) {
            staged_.https_fd = a_.https_fd;
            staged_.https_bound = a_.https_bound;
            if (memcmp(staged_.fingerprint, a_.fingerprint, 32) == 0) {
                SSL_CTX_free(staged_.tls);
                staged_.tls = a_.tls;
            }
        } else {
            int rc = https_socket(c, &staged_.https_fd);
            if (rc != 0) {
                staged_.https_status = failed("address", rc);
                return;
            }
        }
        staged_.https_status = {NV_API_LISTENER_RUNNING, nullptr, 0};
    }

    Failure first_failed_side() const
    {
        if (staged_.local_status.state == NV_API_LISTENER_FAILED)
            return {"local listener", staged_.local_status.stage, staged_.local_status.error};
        if (staged_.https_status.state == NV_API_LISTENER_FAILED)
            return {"https listener", staged_.https_status.stage, staged_.https_status.error};
        return {};
    }

    Failure start_loop(const nv_api_config *c)
    {
        nv_api_callbacks callbacks = nv_api_service_callbacks(s_);
        nv_api *api = nv_api_start(&c->limits, &callbacks);
        if (!api) return {"api", "event_loop", errno};
        nv_api_executor *executor = nv_api_executor_create(api);
        if (!executor) {
            int err = errno;
            nv_api_stop(api);
            return {"api", "executor", err};
        }
        pthread_mutex_lock(&s_->state_mutex);
        s_->api = api;
        s_->executor = executor;
        pthread_mutex_unlock(&s_->state_mutex);
        return {};
    }

    int install()
    {
        nv_api_install request{};
        request.step = NV_API_INSTALL_PREPARE;
        request.staged = &staged_;
        int rc = nv_api_service_install(s_, &request);
        if (rc != 0) return fail_installing({"api", "install", rc});
        if (replacement_ && nv_api_local_commit_replacement(a_.local, staged_.local) != 0 && errno != 0) {
            int err = errno;
            request.step = NV_API_INSTALL_ABORT;
            nv_api_service_install(s_, &request);
            return fail({"local listener", "rename", err}, false);
        }
        request.step = NV_API_INSTALL_COMMIT;
        decide_closing(&request);
        rc = nv_api_service_install(s_, &request);
        if (rc != 0) {
            snprintf(message_, sizeof message_, "committed; install: %s", strerror(rc));
            last_error_ = rc;
        }
        return commit();
    }

    void decide_closing(nv_api_install *request) const
    {
        const nv_api_config *old = a_.config ? a_.config : staged_.config;
        const nv_api_config *now = staged_.config;
        bool had_local = a_.local_bound != nullptr, had_https = a_.https_bound != nullptr;
        if (equal_limits(old->limits, now->limits)) {
            bool streams = old->max_streams != now->max_streams;
            request->close_local = had_local && (streams || staged_.local_bound != a_.local_bound);
            request->close_https = had_https && (streams || staged_.https_bound != a_.https_bound ||
                                                 (staged_.https_fd >= 0 ? staged_.tls : nullptr) != a_.tls);
        } else {
            request->close_local = had_local;
            request->close_https = had_https;
        }
    }

    /* The staged set becomes the active one; what the staged set does not keep goes. */
    int commit()
    {
        if (a_.local && a_.local != staged_.local && nv_api_local_destroy(&a_.local) != 0 && last_error_ == 0) {
            last_error_ = errno;
            snprintf(message_, sizeof message_, "committed; old local socket cleanup: %s", strerror(errno));
        }
        if (a_.https_fd >= 0 && a_.https_fd != staged_.https_fd) close(a_.https_fd);
        if (a_.tls && a_.tls != staged_.tls) SSL_CTX_free(a_.tls);
        nv_api_config_free(a_.config);
        a_ = staged_;
        pthread_mutex_lock(&s_->state_mutex);
        if (number_ != 0) {
            s_->generation = number_;
            s_->max_streams = staged_.config->max_streams;
        }
        s_->local_status = staged_.local_status;
        s_->https_status = staged_.https_status;
        s_->last_error = last_error_;
        memcpy(s_->message, message_, sizeof message_);
        pthread_mutex_unlock(&s_->state_mutex);
        return 0;
    }

    int fail_installing(Failure f)
    {
        if (f.error == 0) f.error = EIO;
        for (nv_api_listener_status *side : {&staged_.local_status, &staged_.https_status})
            if (side->state == NV_API_LISTENER_RUNNING) *side = failed(f.stage, f.error);
        return fail(f, false);
    }

    int fail(Failure f, bool parser_detail)
    {
        snprintf(message_, sizeof message_, "%s: %s %s: %s", reload_ ? "reload rejected" : "startup", f.side,
                 f.stage, parser_detail ? parser_message_ : strerror(f.error));
        pthread_mutex_lock(&s_->state_mutex);
        if (!reload_) {
            s_->local_status = staged_.local_status;
            s_->https_status = staged_.https_status;
        }
        s_->last_error = f.error;
        memcpy(s_->message, message_, sizeof message_);
        pthread_mutex_unlock(&s_->state_mutex);
        release();
        return f.error;
    }

    void release()
    {
        if (staged_.local && staged_.local != a_.local) nv_api_local_destroy(&staged_.local);
        if (staged_.https_fd >= 0 && staged_.https_fd != a_.https_fd) close(staged_.https_fd);
        if (staged_.tls && staged_.tls != a_.tls) SSL_CTX_free(staged_.tls);
        nv_api_config_free(staged_.config);
        staged_ = nv_api_set{};
    }

    nv_api_service *s_;
    nv_api_set &a_;
    nv_api_set staged_;
    bool reload_ = false;
    bool replacement_ = false;
    uint64_t number_ = 0;
    int last_error_ = 0;
    char parser_message_[128] = {};
    char message_[NV_API_STATUS_MESSAGE_BYTES] = {};
};

} // namespace

int nv_api_service_apply(nv_api_service *s) { return Apply(s).run(); }
