#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "api/api_config.h"
#include "nv/nv_config_diag.h"

namespace {

/* Thrown-free parse: each reader returns false after naming the failing member. */
struct Reader {
    std::string failed;

    bool fail(const std::string &path)
    {
        failed = path;
        return false;
    }

    /* The object must hold only the listed members, each once. */
    bool check_object(const cJSON *obj, const std::string &path, std::initializer_list<const char *> names)
    {
        if (!cJSON_IsObject(obj)) return fail(path);
        for (const cJSON *m = obj->child; m; m = m->next) {
            if (!m->string) return fail(path + ".<unknown>");
            bool known = false;
            for (const char *n : names) known = known || strcmp(n, m->string) == 0;
            if (!known) return fail(path + "." + m->string);
            for (const cJSON *e = obj->child; e != m; e = e->next)
                if (e->string && strcmp(e->string, m->string) == 0) return fail(path + "." + m->string);
        }
        return true;
    }

    bool boolean(const cJSON *obj, const std::string &path, const char *name, unsigned char *out)
    {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
        if (!v) return true;
        if (!cJSON_IsBool(v)) return fail(path + "." + name);
        *out = cJSON_IsTrue(v) ? 1 : 0;
        return true;
    }

    bool integer(const cJSON *v, const std::string &path, double lo, double hi, uint64_t *out)
    {
        if (!cJSON_IsNumber(v) || !std::isfinite(v->valuedouble) || std::floor(v->valuedouble) != v->valuedouble ||
            v->valuedouble < lo || v->valuedouble > hi)
            return fail(path);
        *out = uint64_t(v->valuedouble);
        return true;
    }

    template <typename T>
    bool member_integer(const cJSON *obj, const std::string &path, const char *name, double lo, double hi, T *out)
    {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
        if (!v) return true;
        uint64_t x;
        if (!integer(v, path + "." + name, lo, hi, &x)) return false;
        *out = T(x);
        return true;
    }
};

bool valid_path(const char *p, size_t limit)
{
    size_t n = strlen(p);
    if (n < 2 || n > limit || p[0] != '/') return false;
    const char *c = p + 1;
    for (;;) {
        const char *slash = strchr(c, '/');
        size_t len = slash ? size_t(slash - c) : strlen(c);
        if (len == 0 || len > 255 || (len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.'))
            return false;
        if (!slash) return true;
        c = slash + 1;
    }
}

bool path_member(Reader &r, const cJSON *obj, const std::string &path, const char *name, size_t limit,
                 const char **out)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (!v) return true;
    if (!cJSON_IsString(v) || !valid_path(v->valuestring, limit)) return r.fail(path + "." + name);
    *out = v->valuestring;
    return true;
}

bool numeric_address(const char *s)
{
    unsigned char buf[16];
    if (strlen(s) > 45 || strchr(s, '%')) return false;
    return inet_pton(AF_INET, s, buf) == 1 || inet_pton(AF_INET6, s, buf) == 1;
}

bool read_local(Reader &r, const cJSON *local, nv_api_config *c)
{
    const std::string path = "api.local";
    if (!r.check_object(local, path, {"socket_path", "owner", "mode"})) return false;
    const char *socket_path = nullptr;
    const cJSON *sp = cJSON_GetObjectItemCaseSensitive(local, "socket_path");
    if (!sp || !path_member(r, local, path, "socket_path", NV_API_SOCKET_PATH_MAX, &socket_path))
        return r.fail(path + ".socket_path");
    strcpy(c->socket_path, socket_path);
    const cJSON *owner = cJSON_GetObjectItemCaseSensitive(local, "owner");
    uint64_t uid;
    if (!owner || !r.integer(owner, path + ".owner", 0, 4294967294.0, &uid)) return r.fail(path + ".owner");
    c->owner = uint32_t(uid);
    const cJSON *mode = cJSON_GetObjectItemCaseSensitive(local, "mode");
    if (mode && (!cJSON_IsString(mode) || strcmp(mode->valuestring, "0600") != 0)) return r.fail(path + ".mode");
    c->local_configured = 1;
    return true;
}

bool read_https(Reader &r, const cJSON *https, nv_api_config *c)
{
    const std::string path = "api.https";
    if (!r.check_object(https, path,
                        {"enabled", "listen_address", "port", "certificate_file", "private_key_file", "auth"}))
        return false;
    if (!r.boolean(https, path, "enabled", &c->https_enabled)) return false;
    if (!r.member_integer(https, path, "port", 1, 65535, &c->port)) return false;
    const cJSON *addr = cJSON_GetObjectItemCaseSensitive(https, "listen_address");
    if (addr) {
        if (!cJSON_IsString(addr) || !numeric_address(addr->valuestring)) return r.fail(path + ".listen_address");
        strcpy(c->listen_address, addr->valuestring);
    }
    const char *cert = nullptr, *key = nullptr;
    if (!path_member(r, https, path, "certificate_file", 4096, &cert)) return false;
    if (!path_member(r, https, path, "private_key_file", 4096, &key)) return false;
    if ((cert && !(c->certificate_file = strdup(cert))) || (key && !(c->private_key_file = strdup(key)))) {
        r.failed.clear();
        errno = ENOMEM;
        return false;
    }
    const cJSON *auth = cJSON_GetObjectItemCaseSensitive(https, "auth");
    if (auth) {
        const std::string ap = path + ".auth";
        if (!r.check_object(auth, ap, {"mode", "trusted_client_certificate_files"})) return false;
        const cJSON *mode = cJSON_GetObjectItemCaseSensitive(auth, "mode");
        if (mode && (!cJSON_IsString(mode) || strcmp(mode->valuestring, "mtls") != 0)) return r.fail(ap + ".mode");
        const std::string tp = ap + ".trusted_client_certificate_files";
        const cJSON *files = cJSON_GetObjectItemCaseSensitive(auth, "trusted_client_certificate_files");
        int n = cJSON_IsArray(files) ? cJSON_GetArraySize(files) : 0;
        if (n < 1 || n > NV_API_TRUSTED_MAX) return r.fail(tp);
        size_t i = 0;
        for (const cJSON *f = files->child; f; f = f->next, ++i) {
            char indexed[32];
            snprintf(indexed, sizeof indexed, "[%zu]", i);
            if (!cJSON_IsString(f) || !valid_path(f->valuestring, 4096)) return r.fail(tp + indexed);
            for (size_t k = 0; k < i; ++k)
                if (strcmp(c->trusted_client_certificate_files[k], f->valuestring) == 0) return r.fail(tp + indexed);
            c->trusted_client_certificate_files[i] = strdup(f->valuestring);
            if (!c->trusted_client_certificate_files[i]) {
                r.failed.clear();
                errno = ENOMEM;
                return false;
            }
            c->trusted_count = uint32_t(i + 1);
        }
    }
    if (c->https_enabled) {
        if (!addr) return r.fail(path + ".listen_address");
        if (!cert) return r.fail(path + ".certificate_file");
        if (!key) return r.fail(path + ".private_key_file");
        if (!auth) return r.fail(path + ".auth");
    }
    return true;
}

bool read_section(Reader &r, const cJSON *doc, nv_api_config *c)
{
    const cJSON *api = cJSON_IsObject(doc) ? cJSON_GetObjectItemCaseSensitive(doc, "api") : nullptr;
    if (!cJSON_IsObject(api)) return r.fail("api");
    if (!r.check_object(api, "api", {"enabled", "local", "https", "limits", "timeouts"})) return false;
    if (!r.boolean(api, "api", "enabled", &c->enabled)) return false;
    const cJSON *local = cJSON_GetObjectItemCaseSensitive(api, "local");
    if (!local && c->enabled) return r.fail("api.local");
    if (local && !read_local(r, local, c)) return false;
    const cJSON *https = cJSON_GetObjectItemCaseSensitive(api, "https");
    if (https && !read_https(r, https, c)) return false;
    const cJSON *limits = cJSON_GetObjectItemCaseSensitive(api, "limits");
    if (limits) {
        const std::string p = "api.limits";
        if (!r.check_object(limits, p,
                            {"max_connections", "max_streams", "max_header_bytes", "max_body_bytes",
                             "max_pending_output_bytes"}) ||
            !r.member_integer(limits, p, "max_connections", 4, 64, &c->limits.max_connections) ||
            !r.member_integer(limits, p, "max_streams", 1, 3, &c->max_streams) ||
            !r.member_integer(limits, p, "max_header_bytes", 1024, 16384, &c->limits.max_header_bytes) ||
            !r.member_integer(limits, p, "max_body_bytes", 2097152, 4194304, &c->limits.max_body_bytes) ||
            !r.member_integer(limits, p, "max_pending_output_bytes", 2097152, 4194304,
                              &c->limits.max_pending_output_bytes))
            return false;
    }
    const cJSON *timeouts = cJSON_GetObjectItemCaseSensitive(api, "timeouts");
    if (timeouts) {
        const std::string p = "api.timeouts";
        if (!r.check_object(timeouts, p, {"header_ms", "output_stall_ms"}) ||
            !r.member_integer(timeouts, p, "header_ms", 500, 10000, &c->limits.header_ms) ||
            !r.member_integer(timeouts, p, "output_stall_ms", 500, 30000, &c->limits.output_stall_ms))
            return false;
    }
    return true;
}

void set_message(char *message, size_t size, const char *what)
{
    if (message && size) snprintf(message, size, "Invalid or missing %s", what);
}

} // namespace

int nv_api_config_from_json(const cJSON *document, nv_api_config **out, char *message, size_t size)
{
    if (message && size) message[0] = '\0';
    if (!out) {
        set_message(message, size, "api.output");
        errno = EINVAL;
        return -1;
    }
    *out = nullptr;
    auto *c = static_cast<nv_api_config *>(calloc(1, sizeof(nv_api_config)));
    if (!c) {
        errno = ENOMEM;
        return -1;
    }
    c->enabled = 1;
    c->port = 9443;
    c->max_streams = 3;
    nv_api_limits_default(&c->limits);
    Reader r;
    errno = 0;
    if (!read_section(r, document, c)) {
        int err = r.failed.empty() ? (errno ? errno : ENOMEM) : EINVAL;
        if (!r.failed.empty()) set_message(message, size, r.failed.c_str());
        nv_api_config_free(c);
        errno = err;
        return -1;
    }
    *out = c;
    return 0;
}

int nv_api_config_parse(const char *text, size_t length, nv_api_config **out, char *message, size_t size)
{
    if (message && size) message[0] = '\0';
    if (out) *out = nullptr;
    cJSON *doc = text ? nv_config_parse_jsonc(text, length) : nullptr;
    if (!doc) {
        set_message(message, size, "api JSONC");
        errno = EINVAL;
        return -1;
    }
    int rc = nv_api_config_from_json(doc, out, message, size);
    int err = errno;
    cJSON_Delete(doc);
    errno = err;
    return rc;
}

int nv_api_config_validate_identity(const nv_api_config *c, uid_t uid)
{
    if (!c || !c->enabled || !c->local_configured) return 0;
    if (uid != 0 && uid != c->owner) {
        errno = EPERM;
        return -1;
    }
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = suggested <= 0 || suggested > 1048575 ? 16384 : size_t(suggested);
    for (;;) {
        char *buf = static_cast<char *>(malloc(size));
        if (!buf) {
            errno = ENOMEM;
            return -1;
        }
        struct passwd pw, *found = nullptr;
        int rc = getpwuid_r(c->owner, &pw, buf, size, &found);
        free(buf);
        if (rc == ERANGE && size < 1048576) {
            size *= 2;
            continue;
        }
        if (rc != 0) {
            errno = rc;
            return -1;
        }
        if (!found) {
            errno = ENOENT;
            return -1;
        }
        return 0;
    }
}

void nv_api_config_free(nv_api_config *c)
{
    if (!c) return;
    free(c->certificate_file);
    free(c->private_key_file);
    for (uint32_t i = 0; i < NV_API_TRUSTED_MAX; ++i) free(c->trusted_client_certificate_files[i]);
    free(c);
}
