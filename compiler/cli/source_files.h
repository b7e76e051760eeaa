// Finding, reading, checking and running NorRuby source files: the routines both
// compilations share. Everything read or built lives in the compilation's file arena.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "frontend/block_registry.h"
#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/vm.h"

namespace nrc::cli {

// A source file larger than this is refused rather than read.
constexpr uint64_t kSourceReadLimit = uint64_t{64} << 20;

struct Span {
    const char *bytes;
    uint64_t length;
};

struct ChunkList {
    Span *items;
    uint64_t count;
    uint64_t capacity;
};

struct PathList {
    const char **items;
    uint64_t count;
    uint64_t capacity;
};

struct SourceContext {
    nrc_ir *arena;  // the file arena
    ChunkList chunks;
    nrc_vm *vm;
    nrc_blocks *blocks;
    nrc_diag *diag;
    bool policy_mode;
};

// Records "format" into the slot with the file at 1:1 unless it holds a failure; false.
bool fail(SourceContext *ctx, const char *file, const char *code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void *allocate(SourceContext *ctx, uint64_t count, uint64_t size);
int path_order(const char *a, const char *b);
const char *parent(SourceContext *ctx, const char *path);
const char *join(SourceContext *ctx, const char *directory, const char *name);
const char *clean(SourceContext *ctx, const char *path);
const char *absolute(SourceContext *ctx, const char *path);
// E_INPUT_IO "OPERATION PATH: reason" with no file.
bool io_error(SourceContext *ctx, const char *operation, const char *path, int error);
bool add_path(SourceContext *ctx, PathList *list, const char *path);
void sort_paths(PathList *list);
bool walk(SourceContext *ctx, const char *path, bool top_level, PathList *list);
// Reads a whole regular file into the arena, zero-terminated; never follows a symbolic
// link, never blocks on a device or pipe, and refuses files over kSourceReadLimit.
bool read_file(SourceContext *ctx, const char *path, Span *out);
nrc_source *parse_bytes(SourceContext *ctx, const char *name, const char *bytes, uint64_t length);
bool execute(SourceContext *ctx, const char *path, bool record_chunk);

}  // namespace nrc::cli
