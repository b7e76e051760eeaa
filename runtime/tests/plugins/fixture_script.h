/*
 * Scripted answers for the services of the API test plug-in, so each test decides what the
 * engine receives and sees every call the engine made.
 *
 * With NV_FIXTURE_DIR unset every service answers an empty reply with status word 0.
 * With it set, call n (counted from 1 per service) of service S:
 *   - appends the line "S <request length> <request bytes in lower-case hex>\n" to
 *     $NV_FIXTURE_DIR/calls.log;
 *   - answers from the file $NV_FIXTURE_DIR/S.n, else $NV_FIXTURE_DIR/S, else empty with
 *     status word 0. A file's first line is "<status word> <delay in ms>"; the bytes after
 *     that line's LF are the answer. The delay is slept before answering.
 *   - An answer longer than the engine's buffer reports its whole length, so the engine sees
 *     a service that overran its buffer.
 * Write the answer files before the engine calls; the log is flushed after every call.
 */
#pragma once

#include <stddef.h>

int fixture_scripted(const char *service, const void *request, size_t request_len, void *response,
                     size_t capacity, size_t *response_len);

/* Defines a service handler named fn that answers as the scripted service name. */
#define FIXTURE_SCRIPTED_SERVICE(fn, name)                                                                   \
    __attribute__((unused)) static int fn(const void *request, size_t request_len, void *response,        \
                                          size_t capacity, size_t *response_len) {                      \
        return fixture_scripted(name, request, request_len, response, capacity, response_len);              \
    }
