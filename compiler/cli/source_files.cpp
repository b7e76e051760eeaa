#include "cli/source_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/source_version.h"
#include "frontend/policy_ir.h"
#include "policy/path.h"
#include "policy/sort.h"

namespace nrc::cli {

namespace {

bool out_of_memory(SourceContext *ctx) { return fail(ctx, nullptr, "E_INTERNAL", "out of memory"); }

const char *copy_text(SourceContext *ctx, const char *text, size_t length) {
    char *out = static_cast<char *>(allocate(ctx, length + 1, 1));
    if (!out) return nullptr;
    std::memcpy(out, text, length);
    return out;
}

struct SortPaths {
    const char **items;
};

bool less_paths(void *data, uint64_t i, uint64_t j) {
    auto *s = static_cast<SortPaths *>(data);
    return path_order(s->items[i], s->items[j]) < 0;
}

void swap_paths(void *data, uint64_t i, uint64_t j) {
    auto *s = static_cast<SortPaths *>(data);
    const char *t = s->items[i];
    s->items[i] = s->items[j];
    s->items[j] = t;
}

const char *base_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool ends_with_nrb(const char *name) {
    size_t n = std::strlen(name);
    return n >= 4 && std::memcmp(name + n - 4, ".nrb", 4) == 0;
}

bool walk_directory(SourceContext *ctx, const char *path, PathList *list) {
    DIR *dir = ::opendir(path);
    if (!dir) return io_error(ctx, "open", path, errno);
    PathList entries{};
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent *entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) ok = io_error(ctx, "readdirent", path, errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const char *joined = join(ctx, path, entry->d_name);
        if (!joined || !add_path(ctx, &entries, joined)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    if (!ok) return false;
    sort_paths(&entries);
    for (uint64_t i = 0; i < entries.count; ++i)
        if (!walk(ctx, entries.items[i], false, list)) return false;
    return true;
}

}  // namespace

bool fail(SourceContext *ctx, const char *file, const char *code, const char *format, ...) {
    if (holds_failure(ctx->diag)) return false;
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0 || !text) {
        record(ctx->diag, file, "E_INTERNAL", "out of memory");
        return false;
    }
    record(ctx->diag, file, code, text);
    std::free(text);
    return false;
}

void *allocate(SourceContext *ctx, uint64_t count, uint64_t size) {
    void *p = nrc_ir_alloc(ctx->arena, count, size);
    if (!p) out_of_memory(ctx);
    return p;
}

int path_order(const char *a, const char *b) { return std::strcmp(a, b); }

const char *parent(SourceContext *ctx, const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (!slash) return copy_text(ctx, ".", 1);
    if (slash == path) return copy_text(ctx, "/", 1);
    return copy_text(ctx, path, static_cast<size_t>(slash - path));
}

const char *clean(SourceContext *ctx, const char *path) {
    char *cleaned = nrc_path_clean(path);
    if (!cleaned) {
        out_of_memory(ctx);
        return nullptr;
    }
    const char *out = copy_text(ctx, cleaned, std::strlen(cleaned));
    std::free(cleaned);
    return out;
}

const char *join(SourceContext *ctx, const char *directory, const char *name) {
    size_t a = std::strlen(directory), b = std::strlen(name);
    if (a > SIZE_MAX - b - 2) {
        fail(ctx, nullptr, "E_INTERNAL", "path size overflow");
        return nullptr;
    }
    char *joined = static_cast<char *>(std::malloc(a + b + 2));
    if (!joined) {
        out_of_memory(ctx);
        return nullptr;
    }
    std::memcpy(joined, directory, a);
    joined[a] = '/';
    std::memcpy(joined + a + 1, name, b + 1);
    const char *out = clean(ctx, joined);
    std::free(joined);
    return out;
}

const char *absolute(SourceContext *ctx, const char *path) {
    if (path[0] == '/') return clean(ctx, path);
    size_t size = 256;
    for (;;) {
        char *buffer = static_cast<char *>(std::malloc(size));
        if (!buffer) {
            out_of_memory(ctx);
            return nullptr;
        }
        if (::getcwd(buffer, size)) {
            const char *out = join(ctx, buffer, path);
            std::free(buffer);
            return out;
        }
        int error = errno;
        std::free(buffer);
        if (error != ERANGE || size > SIZE_MAX / 2) {
            io_error(ctx, "getwd", "", error);
            return nullptr;
        }
        size *= 2;
    }
}

bool io_error(SourceContext *ctx, const char *operation, const char *path, int error) {
    char reason[256];
    return fail(ctx, nullptr, "E_INPUT_IO", "%s %s: %s", operation, path, lower_error_text(error, reason, sizeof reason));
}

bool add_path(SourceContext *ctx, PathList *list, const char *path) {
    if (list->count == list->capacity) {
        if (list->count >= (uint64_t{1} << 61) - 1) return fail(ctx, nullptr, "E_INTERNAL", "too many source paths");
        uint64_t grown = list->capacity ? list->capacity * 2 : 16;
        auto *items = static_cast<const char **>(allocate(ctx, grown, sizeof(const char *)));
        if (!items) return false;
        if (list->count) std::memcpy(items, list->items, list->count * sizeof(const char *));
        list->items = items;
        list->capacity = grown;
    }
    list->items[list->count++] = path;
    return true;
}

void sort_paths(PathList *list) {
    SortPaths sort{list->items};
    nrc_sort_go(list->count, less_paths, swap_paths, &sort);
}

bool walk(SourceContext *ctx, const char *path, bool top_level, PathList *list) {
    struct stat st;
    if (::lstat(path, &st) != 0) return io_error(ctx, "lstat", path, errno);
    if (S_ISDIR(st.st_mode)) {
        const char *name = base_of(path);
        if (!top_level && (name[0] == '.' || std::strcmp(name, "build") == 0)) return true;
        return walk_directory(ctx, path, list);
    }
    if (ends_with_nrb(base_of(path))) {
        const char *copy = copy_text(ctx, path, std::strlen(path));
        return copy && add_path(ctx, list, copy);
    }
    if (top_level && ctx->policy_mode)
        return fail(ctx, nullptr, "E_INPUT", "%s: expected a .nrb source file or directory", path);
    return true;
}

bool read_file(SourceContext *ctx, const char *path, Span *out) {
    int fd;
    do fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_error(ctx, "open", path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return io_error(ctx, "read", path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(ctx, nullptr, "E_INPUT_IO", "read %s: not a regular file", path);
    }
    if (static_cast<uint64_t>(st.st_size) > kSourceReadLimit) {
        ::close(fd);
        return fail(ctx, nullptr, "E_INPUT_IO", "read %s: file too large", path);
    }
    size_t capacity = 4096;
    size_t length = 0;
    char *buffer = static_cast<char *>(std::malloc(capacity));
    bool ok = buffer != nullptr;
    if (!ok) out_of_memory(ctx);
    while (ok) {
        if (capacity - length < 4096) {
            if (capacity > (SIZE_MAX >> 1)) {
                ok = fail(ctx, nullptr, "E_INTERNAL", "source size overflow");
                break;
            }
            char *bigger = static_cast<char *>(std::realloc(buffer, capacity * 2));
            if (!bigger) {
                ok = out_of_memory(ctx);
                break;
            }
            buffer = bigger;
            capacity *= 2;
        }
        ssize_t n = ::read(fd, buffer + length, capacity - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = io_error(ctx, "read", path, errno ? errno : EIO);
            break;
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
        // The file may grow after fstat; the cap holds for what is actually read.
        if (length > kSourceReadLimit) ok = fail(ctx, nullptr, "E_INPUT_IO", "read %s: file too large", path);
    }
    ::close(fd);
    if (ok) {
        const char *copy = copy_text(ctx, buffer, length);
        ok = copy != nullptr;
        if (ok) *out = Span{copy, length};
    }
    std::free(buffer);
    return ok;
}

nrc_source *parse_bytes(SourceContext *ctx, const char *name, const char *bytes, uint64_t length) {
    nrc_policy_source_version_info info{};
    nrc_diag local{};
    bool read = nrc_policy_source_version(name, bytes, length, &info, &local);
    if (!read) {
        bool internal = local.code && std::strcmp(local.code, "E_INTERNAL") == 0;
        if (internal)
            fail(ctx, nullptr, "E_INTERNAL", "%s", local.message ? local.message : "out of memory");
        else
            fail(ctx, name, "E_VERSION", "expected leading norruby 1.2, 1.3 or 1.4 directive");
        nrc_diag_clear(&local);
        return nullptr;
    }
    bool supported =
        std::strcmp(info.language, "norruby") == 0 && nrc_policy_supported_source_version(info.version) != nullptr;
    nrc_policy_source_version_clear(&info);
    if (!supported) {
        fail(ctx, name, "E_VERSION", "expected norruby 1.2, 1.3 or 1.4");
        return nullptr;
    }
    return nrc_vm_parse(ctx->vm, name, bytes, static_cast<size_t>(length), ctx->diag);
}

bool execute(SourceContext *ctx, const char *path, bool record_chunk) {
    Span text{};
    if (!read_file(ctx, path, &text)) return false;
    if (record_chunk) {
        ChunkList &chunks = ctx->chunks;
        if (chunks.count == chunks.capacity) {
            if (chunks.count >= (uint64_t{1} << 60) - 1)
                return fail(ctx, nullptr, "E_INTERNAL", "too many source chunks");
            uint64_t grown = chunks.capacity ? chunks.capacity * 2 : 16;
            auto *items = static_cast<Span *>(allocate(ctx, grown, sizeof(Span)));
            if (!items) return false;
            if (chunks.count) std::memcpy(items, chunks.items, chunks.count * sizeof(Span));
            chunks.items = items;
            chunks.capacity = grown;
        }
        chunks.items[chunks.count++] = text;
    }
    nrc_source *source = parse_bytes(ctx, path, text.bytes, text.length);
    if (!source) return false;
    if (!nrc_vm_run(ctx->vm, source, ctx->diag)) return false;
    if (!ctx->policy_mode && !nrc_record_reject_policy(nrc_vm_state(ctx->vm), ctx->diag)) return false;
    return nrc_blocks_add(ctx->blocks, source, ctx->diag) != 0;
}

}  // namespace nrc::cli
