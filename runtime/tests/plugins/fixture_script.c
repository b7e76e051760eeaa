#include "fixture_script.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define FIXTURE_MAX_SERVICES 32

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
    char name[96];
    unsigned long calls;
} g_counts[FIXTURE_MAX_SERVICES];

/* Numbers calls per service; 0 when the table is full, which no test reaches. */
static unsigned long next_call(const char *service) {
    for (size_t i = 0; i < FIXTURE_MAX_SERVICES; i++) {
        if (g_counts[i].name[0] == '\0') snprintf(g_counts[i].name, sizeof g_counts[i].name, "%s", service);
        if (strcmp(g_counts[i].name, service) == 0) return ++g_counts[i].calls;
    }
    return 0;
}

static void record_call(const char *dir, const char *service, const unsigned char *request, size_t request_len) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/calls.log", dir);
    FILE *log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s %zu ", service, request_len);
    for (size_t i = 0; i < request_len; i++) fprintf(log, "%02x", request[i]);
    fputc('\n', log);
    fclose(log);
}

static FILE *open_answer(const char *dir, const char *service, unsigned long call) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s.%lu", dir, service, call);
    FILE *file = fopen(path, "rb");
    if (file != NULL) return file;
    snprintf(path, sizeof path, "%s/%s", dir, service);
    return fopen(path, "rb");
}

static void sleep_ms(long ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int fixture_scripted(const char *service, const void *request, size_t request_len, void *response,
                     size_t capacity, size_t *response_len) {
    *response_len = 0;
    const char *dir = getenv("NV_FIXTURE_DIR");
    if (dir == NULL || dir[0] == '\0') return 0;

    pthread_mutex_lock(&g_lock);
    const unsigned long call = next_call(service);
    record_call(dir, service, request, request_len);
    FILE *answer = open_answer(dir, service, call);
    pthread_mutex_unlock(&g_lock);
    if (answer == NULL) return 0;

    int status = 0;
    long delay_ms = 0;
    if (fscanf(answer, "%d %ld", &status, &delay_ms) != 2 || fgetc(answer) != '\n') {
        fclose(answer);
        fprintf(stderr, "fixture: %s: the answer file needs a first line \"<status> <delay ms>\"\n", service);
        return -1;
    }
    size_t length = 0;
    unsigned char *out = response;
    int byte;
    while ((byte = fgetc(answer)) != EOF) {
        if (length < capacity) out[length] = (unsigned char)byte;
        length++;
    }
    fclose(answer);
    if (delay_ms > 0) sleep_ms(delay_ms);
    *response_len = length;
    return status;
}
