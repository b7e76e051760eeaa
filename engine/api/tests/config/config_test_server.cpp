/* Test-only server of the configuration routes for checks with real clients (curl, flock,
 * sha256sum, python). It plays the engine's control work too: once an accepted restart is due
 * it stops and exits with status 75. Prints "ready" when serving; stops on SIGTERM or SIGINT.
 * Not installed.
 *
 *     nv-api-config-test-server --config PATH --socket PATH
 */
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api/api_engine_config.h"
#include "config_route_server.h"

int main(int argc, char **argv) {
    std::string config, socket_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--config") == 0) config = argv[i + 1];
        else if (strcmp(argv[i], "--socket") == 0) socket_path = argv[i + 1];
    }
    if (config.empty() || socket_path.empty()) {
        fprintf(stderr, "usage: nv-api-config-test-server --config PATH --socket PATH\n");
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (configtest::serve(config, socket_path) != 0) return 1;
    nv_api_engine_config_note_startup();
    printf("ready\n");
    fflush(stdout);
    const timespec tick{0, 5 * 1000 * 1000};
    for (;;) {
        if (sigtimedwait(&stop_signals, nullptr, &tick) >= 0) break;
        if (nv_api_engine_restart_due()) {
            configtest::stop_serving();
            return 75;
        }
    }
    configtest::stop_serving();
    return 0;
}
