#include "policy/path.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Cleans the first len bytes of path into a new block. The result never exceeds the input
// by more than the single "." of an empty result, so len + 2 bytes always suffice.
char *clean_n(const char *path, size_t len) {
    if (len > SIZE_MAX - 2) return nullptr;
    char *out = static_cast<char *>(malloc(len + 2));
    if (!out) return nullptr;
    const bool rooted = len > 0 && path[0] == '/';
    size_t base = rooted ? 1 : 0;  // bytes of the output no ".." may remove
    size_t n = 0;
    if (rooted) out[n++] = '/';
    size_t i = 0;
    while (i < len) {
        while (i < len && path[i] == '/') ++i;
        size_t start = i;
        while (i < len && path[i] != '/') ++i;
        size_t seg = i - start;
        if (seg == 0 || (seg == 1 && path[start] == '.')) continue;
        if (seg == 2 && path[start] == '.' && path[start + 1] == '.') {
            size_t last = n;
            while (last > base && out[last - 1] != '/') --last;
            bool has_last = n > base;
            bool last_is_up = n - last == 2 && out[last] == '.' && out[last + 1] == '.';
            if (has_last && !last_is_up) {
                n = last > base ? last - 1 : base;
                continue;
            }
            if (rooted) continue;
        }
        if (n > base) out[n++] = '/';
        memcpy(out + n, path + start, seg);
        n += seg;
    }
    if (n == 0) out[n++] = '.';
    out[n] = '\0';
    return out;
}

}  // namespace

char *nrc_path_clean(const char *path) {
    if (!path) return nullptr;
    return clean_n(path, strlen(path));
}

char *nrc_path_dir(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    return clean_n(path, slash ? static_cast<size_t>(slash - path) + 1 : 0);
}

bool nrc_path_working_directory(char **out) {
    *out = nullptr;
    const char *pwd = getenv("PWD");
    if (pwd && pwd[0] == '/') {
        struct stat dot, named;
        if (stat(".", &dot) != 0) return true;
        if (stat(pwd, &named) == 0 && dot.st_dev == named.st_dev && dot.st_ino == named.st_ino) {
            *out = strdup(pwd);
            return *out != nullptr;
        }
    }
    for (size_t size = 256;; size *= 2) {
        char *buf = static_cast<char *>(malloc(size));
        if (!buf) return false;
        if (getcwd(buf, size)) {
            *out = buf;
            return true;
        }
        free(buf);
        if (errno != ERANGE || size > SIZE_MAX / 4) return false;
    }
}

bool nrc_path_executable(char **out) {
    *out = nullptr;
    // The kernel's link resolves symbolic links, so installed data is found beside the
    // real binary rather than beside a link to it.
    char *link = nullptr;
    for (size_t size = 256;; size *= 2) {
        char *buf = static_cast<char *>(malloc(size));
        if (!buf) return false;
        ssize_t got = readlink("/proc/self/exe", buf, size);
        if (got < 0) {
            free(buf);
            return true;
        }
        if (static_cast<size_t>(got) < size) {
            buf[got] = '\0';
            link = buf;
            break;
        }
        free(buf);
        if (size > SIZE_MAX / 4) return true;
    }
    if (link[0] == '/') {
        *out = link;
        return true;
    }
    char *cwd = nullptr;
    if (!nrc_path_working_directory(&cwd)) {
        free(link);
        return false;
    }
    if (!cwd) {
        free(link);
        return true;
    }
    size_t a = strlen(cwd), b = strlen(link);
    char *joined = static_cast<char *>(malloc(a + b + 2));
    if (joined) {
        memcpy(joined, cwd, a);
        joined[a] = '/';
        memcpy(joined + a + 1, link, b + 1);
        *out = clean_n(joined, a + b + 1);
    }
    free(joined);
    free(cwd);
    free(link);
    return *out != nullptr;
}
