/* A save through PUT /v1/config (request, lock, read, checks, durable replace, history record,
 * live apply, answer) beside the bare durable write of the same bytes: write, fsync, rename and
 * directory fsync. Prints medians, 99th percentiles and their ratio; run by hand, never by the
 * tests. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "../tests/config/config_route_server.h"
#include "../tests/http_test_support.h"
#include "api/config/config_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string body_of(const std::string &text) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "text", text.c_str());
    char *p = cJSON_PrintUnformatted(o);
    std::string s = p;
    free(p);
    cJSON_Delete(o);
    return s;
}

std::string version_of(const std::string &path) {
    nv_config_file f;
    if (nv_config_file_read(path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &f) != 0) return "";
    std::string v = f.version;
    nv_config_file_free(&f);
    return v;
}

/* One whole answer: the head, then Content-Length bytes. Returns the status. */
int read_answer(int fd) {
    std::string in;
    char buffer[65536];
    size_t head_end = std::string::npos, need = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        in.append(buffer, static_cast<size_t>(n));
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = in.find("Content-Length: ");
            need = head_end + 4 + (at != std::string::npos ? strtoul(in.c_str() + at + 16, nullptr, 10) : 0);
        }
        if (head_end != std::string::npos && in.size() >= need) return atoi(in.c_str() + 9);
    }
}

void bare_write(int dir_fd, const std::string &text) {
    const int fd = openat(dir_fd, "bare.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("write");
    fsync(fd);
    close(fd);
    renameat(dir_fd, "bare.tmp", dir_fd, "bare.jsonc");
    fsync(dir_fd);
}

} /* namespace */

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    char tmpl[] = "/tmp/nv-config-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    for (const char *sub : {"plugins", "overrides", "config-history"}) mkdir((dir + "/" + sub).c_str(), 0700);
    const std::string config = dir + "/config.jsonc", socket = dir + "/api.sock";
    const std::string texts[2] = {configtest::document(dir, "10.1.0.0/16"), configtest::document(dir, "10.2.0.0/16")};
    std::ofstream(config) << texts[0];
    if (configtest::serve(config, socket) != 0) return 1;

    std::vector<double> put, bare;
    apitest::Client client(socket);
    for (int i = 0; i < rounds; ++i) {
        const std::string body = body_of(texts[(i + 1) % 2]);
        const std::string request = "PUT /v1/config HTTP/1.1\r\nHost: localhost\r\nIf-Match: \"" + version_of(config) +
                                    "\"\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto t0 = Clock::now();
        client.send(request);
        const int status = read_answer(client.fd());
        put.push_back(us(Clock::now() - t0));
        if (status != 200) {
            fprintf(stderr, "PUT answered %d\n", status);
            return 1;
        }
    }
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        bare_write(dir_fd, texts[i % 2]);
        bare.push_back(us(Clock::now() - t0));
    }
    close(dir_fd);
    configtest::stop_serving();
    std::system(("rm -rf '" + dir + "'").c_str());

    printf("%-44s %10s %10s\n", "", "p50 us", "p99 us");
    printf("%-44s %10.0f %10.0f\n", "PUT /v1/config (socket, lock, history)", percentile(put, 0.5),
           percentile(put, 0.99));
    printf("%-44s %10.0f %10.0f\n", "bare write+fsync+rename+fsync(dir)", percentile(bare, 0.5),
           percentile(bare, 0.99));
    printf("%-44s %10.2f %10.2f\n", "ratio", percentile(put, 0.5) / percentile(bare, 0.5),
           percentile(put, 0.99) / percentile(bare, 0.99));
    return 0;
}
