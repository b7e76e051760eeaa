// Getting a catalogue into memory: one catalogue file, schema roots with their
// checksum sidecars, the built-in default, and the installed roots of the executable.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog_model.h"
#include "catalog/default_fields.h"
#include "policy/path.h"
#include "verify/abi9_digest.h"

namespace nrc::catalog {

namespace {

[[noreturn]] void system_error(const char *op, const std::string &path, int err) {
    const char *reason;
    switch (err) {
    case EPERM: reason = "operation not permitted"; break;
    case ENOENT: reason = "no such file or directory"; break;
    case EACCES: reason = "permission denied"; break;
    case ENOTDIR: reason = "not a directory"; break;
    case EISDIR: reason = "is a directory"; break;
    case ELOOP: reason = "too many levels of symbolic links"; break;
    default: reason = std::strerror(err);
    }
    fail(std::string(op) + " " + path + ": " + reason, "E_INPUT_IO");
}

// Context in front of a message, keeping its code.
[[noreturn]] void wrap(const std::string &prefix, const catalog_error &e) { fail(prefix + e.message, e.code); }

std::string clean(const std::string &path) {
    char *c = nrc_path_clean(path.c_str());
    if (!c) throw std::bad_alloc();
    std::string out = c;
    std::free(c);
    return out;
}

std::string join_path(const std::string &a, const std::string &b) { return clean(a + "/" + b); }

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool schema_file_name(const std::string &path) {
    std::string b = base_name(path);
    return b == "fields.schema.json" || ends_with(b, ".fields.schema.json") || ends_with(b, "_fields.schema.json");
}

std::string sidecar_path(const std::string &path) {
    std::string p = path;
    if (p.size() > 4 && ends_with(p, ".json")) p.resize(p.size() - 5);
    return p + ".sha256";
}

// Files found under roots are opened without blocking and must be regular files, so
// a FIFO or a device placed among schema files cannot hang the compiler or fill its
// memory. A file the user names is read as given (a pipe works), within the budget.
std::string read_file(const std::string &path, bool found) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (found ? O_NONBLOCK : 0));
    if (fd < 0) system_error("open", path, errno);
    struct stat st;
    if (found && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fail("read " + path + ": not a regular file", "E_INPUT_IO");
    }
    std::string bytes;
    char block[8192];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            system_error("read", path, err);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > NRC_IR_DEFAULT_BUDGET) {
            ::close(fd);
            throw std::bad_alloc();
        }
        bytes.append(block, static_cast<size_t>(n));
    }
    if (::close(fd) != 0) system_error("close", path, errno);
    return bytes;
}

bool unicode_space(const std::string &t, size_t i, size_t *width) {
    auto b = [&](size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0; };
    unsigned char c = b(0);
    if ((c >= 9 && c <= 13) || c == 32) return *width = 1, true;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return *width = 2, true;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return *width = 3, true;
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return *width = 3, true;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return *width = 3, true;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return *width = 3, true;
    return false;
}

std::vector<std::string> words(const std::string &text, size_t most) {
    std::vector<std::string> out;
    size_t i = 0, w = 0;
    while (i < text.size() && out.size() < most) {
        while (i < text.size() && unicode_space(text, i, &w)) i += w;
        size_t start = i;
        while (i < text.size() && !unicode_space(text, i, &w)) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

void verify_checksum(const std::string &sidecar, const std::string &base, const std::string &bytes,
                     const std::string &text) {
    std::vector<std::string> w = words(text, 2);
    if (w.empty()) fail(sidecar + ": empty checksum sidecar");
    std::string digest = w[0].rfind("sha256:", 0) == 0 ? w[0].substr(7) : w[0];
    if (w[0].size() <= 6 || digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), hex_digit))
        fail(sidecar + ": invalid sha256 digest " + quote(w[0]));
    if (w.size() > 1 && w[1] != base) fail(sidecar + ": checksum names " + quote(w[1]) + ", want " + quote(base));
    uint8_t d[32];
    nvsg_abi9_sha256(bytes.data(), bytes.size(), d);
    static const char hexdigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        if ((digest[2 * i] | 0x20) != hexdigits[d[i] >> 4] || (digest[2 * i + 1] | 0x20) != hexdigits[d[i] & 15])
            fail(sidecar + ": checksum mismatch for " + base);
    }
}

void checksum_file(const std::string &path, const std::string &bytes) {
    std::string sidecar = sidecar_path(path);
    struct stat st;
    if (stat(sidecar.c_str(), &st) != 0 && errno == ENOENT) return;
    std::string text;
    try {
        text = read_file(sidecar, true);
    } catch (const catalog_error &e) {
        wrap(sidecar + ": ", e);
    }
    verify_checksum(sidecar, base_name(path), bytes, text);
}

enum class walk_mode { root, probe };

// Schema files under the roots in ascending byte order of their paths; in probe mode
// only whether there is one (the first found).
std::vector<std::string> walk_roots(const std::vector<std::string> &roots, walk_mode mode) {
    std::vector<std::string> files, seen;
    for (const std::string &root : roots) {
        char resolved[PATH_MAX];
        std::string real = realpath(root.c_str(), resolved) ? std::string(resolved) : root;
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        std::vector<std::string> stack{root};
        while (!stack.empty()) {
            std::string path = stack.back();
            stack.pop_back();
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) {
                if (mode == walk_mode::root) system_error("lstat", path, errno);
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                if (!schema_file_name(path)) continue;
                files.push_back(path);
                if (mode == walk_mode::probe) return files;
                continue;
            }
            std::string base = base_name(path);
            if (mode == walk_mode::root && path != root && (base.rfind('.', 0) == 0 || base == "build")) continue;
            DIR *dir = opendir(path.c_str());
            if (!dir) {
                if (mode == walk_mode::root) system_error("open", path, errno);
                continue;
            }
            std::vector<std::string> entries;
            errno = 0;
            bool failed = false;
            while (dirent *e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                entries.push_back(join_path(path, e->d_name));
            }
            failed = errno != 0;
            int err = errno;
            closedir(dir);
            if (failed) {
                if (mode == walk_mode::root) system_error("readdirent", path, err);
                continue;
            }
            std::sort(entries.begin(), entries.end());
            stack.insert(stack.end(), entries.rbegin(), entries.rend());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Parsed trees and the bytes their numbers point into, for the length of one load.
struct parse_space {
    nrc_ir arena{};
    ~parse_space() { nrc_ir_clear(&arena); }

    const nrc_json_node *parse(const std::string &bytes) {
        nrc_json_node *root = nullptr;
        const char *error = nullptr;
        if (nrc_catalog_json_parse(&arena, bytes.data(), bytes.size(), &root, &error, nullptr)) return root;
        if (!error) throw std::bad_alloc();
        fail(error);
    }
};

model load_roots(nrc_loaded_catalog *loaded, const std::vector<std::string> &roots) {
    parse_space space;
    std::vector<std::string> chunks;
    std::vector<std::string> digests;
    std::vector<schema_file> schemas;
    for (const std::string &path : walk_roots(roots, walk_mode::root)) {
        std::string bytes = read_file(path, true);
        checksum_file(path, bytes);
        uint8_t d[32];
        nvsg_abi9_sha256(bytes.data(), bytes.size(), d);
        std::string digest(reinterpret_cast<char *>(d), 32);
        if (std::find(digests.begin(), digests.end(), digest) != digests.end()) continue;
        digests.push_back(digest);
        chunks.push_back(std::move(bytes));
        try {
            schemas.push_back(parse_schema(space.parse(chunks.back())));
        } catch (const catalog_error &e) {
            wrap(path + ": ", e);
        }
    }
    model m = merge_schemas(schemas);
    if (!set_chunks(loaded, chunks, true)) throw std::bad_alloc();
    return m;
}

model decode_document(const std::string &path, const nrc_json_node *root) {
    catalog_doc strict;
    try {
        strict = decode_catalog(root, false);
    } catch (const catalog_error &first) {
        try {
            return parse_schema_catalog(root);
        } catch (const catalog_error &) {
        }
        try {
            return decoded_catalog(decode_catalog(root, true), true);
        } catch (const catalog_error &) {
            wrap(path + ": ", first);
        }
    }
    if (strict.fields.empty()) {
        try {
            return parse_schema_catalog(root);
        } catch (const catalog_error &) {
        }
    }
    try {
        return decoded_catalog(strict, false);
    } catch (const catalog_error &e) {
        wrap(path + ": ", e);
    }
}

}  // namespace

}  // namespace nrc::catalog

using namespace nrc::catalog;

extern "C" {

bool nrc_catalog_load(const char *path, nrc_loaded_catalog **out, nrc_diag *diag) {
    return finish(out, diag, [&](nrc_loaded_catalog *loaded) {
        std::string p = path ? path : "";
        struct stat st;
        if (stat(p.c_str(), &st) != 0) system_error("stat", p, errno);
        if (S_ISDIR(st.st_mode)) return load_roots(loaded, {p});
        std::string bytes = read_file(p, false);
        checksum_file(p, bytes);
        parse_space space;
        const nrc_json_node *root;
        try {
            root = space.parse(bytes);
        } catch (const catalog_error &e) {
            wrap(p + ": ", e);
        }
        model m = decode_document(p, root);
        if (!set_chunks(loaded, {bytes}, false)) throw std::bad_alloc();
        return m;
    });
}

bool nrc_catalog_load_schema_roots(const char *const *roots, size_t count, nrc_loaded_catalog **out,
                                   nrc_diag *diag) {
    return finish(out, diag, [&](nrc_loaded_catalog *loaded) {
        std::vector<std::string> list;
        for (size_t i = 0; i < count; ++i) list.emplace_back(roots && roots[i] ? roots[i] : "");
        return load_roots(loaded, list);
    });
}

bool nrc_catalog_load_default(nrc_loaded_catalog **out, nrc_diag *diag) {
    return finish(out, diag, [&](nrc_loaded_catalog *loaded) {
        parse_space space;
        std::vector<std::string> chunks;
        std::vector<schema_file> schemas;
        for (const nrc_builtin_schema *doc = nrc_builtin_schemas; doc->name; ++doc) {
            std::string name = doc->name;
            try {
                std::string bytes = doc->document;
                verify_checksum(sidecar_path(name), base_name(name), bytes, doc->sidecar);
                chunks.push_back(bytes);
                schemas.push_back(parse_schema(space.parse(chunks.back())));
            } catch (const catalog_error &e) {
                wrap("built-in generated Norvane field schema " + name + ": ", e);
            }
        }
        model m;
        try {
            m = merge_schemas(schemas);
        } catch (const catalog_error &e) {
            wrap("built-in generated Norvane field schemas: ", e);
        }
        if (!set_chunks(loaded, chunks, true)) throw std::bad_alloc();
        return m;
    });
}

bool nrc_catalog_installed_schema_roots(const char *executable, nrc_ir *arena, const char ***roots, size_t *count,
                                        nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return false;
    if (!arena || !roots || !count) {
        report(diag, "E_INTERNAL", "invalid installed schema discovery arguments");
        return false;
    }
    *roots = nullptr;
    *count = 0;
    if (!executable) return true;
    try {
        char *dir = nrc_path_dir(executable);
        if (!dir) throw std::bad_alloc();
        std::string exe_dir = dir;
        std::free(dir);
        std::vector<std::string> kept, candidates;
        for (const std::string &c : {join_path(exe_dir, "../share/norvane/fields"),
                                     std::string("/usr/local/share/norvane/fields"),
                                     std::string("/usr/share/norvane/fields")}) {
            std::string cleaned = clean(c);
            if (std::find(candidates.begin(), candidates.end(), cleaned) != candidates.end()) continue;
            candidates.push_back(cleaned);
            if (!walk_roots({cleaned}, walk_mode::probe).empty()) kept.push_back(cleaned);
        }
        auto **list = static_cast<const char **>(nrc_ir_alloc(arena, kept.size(), sizeof(char *)));
        if (!list && !kept.empty()) throw std::bad_alloc();
        for (size_t i = 0; i < kept.size(); ++i) {
            auto *t = static_cast<char *>(nrc_ir_alloc(arena, kept[i].size() + 1, 1));
            if (!t) throw std::bad_alloc();
            std::memcpy(t, kept[i].c_str(), kept[i].size() + 1);
            list[i] = t;
        }
        *roots = list;
        *count = kept.size();
        return true;
    } catch (const std::bad_alloc &) {
        report(diag, "E_INTERNAL", "out of memory");
        return false;
    } catch (const catalog_error &e) {
        report(diag, e.code, e.message);
        return false;
    }
}

bool nrc_catalog_merge(const nrc_catalog *const *catalogs, size_t count, nrc_loaded_catalog **out, nrc_diag *diag) {
    return finish(out, diag, [&](nrc_loaded_catalog *) {
        std::vector<model> inputs;
        for (size_t i = 0; i < count; ++i) {
            if (catalogs && catalogs[i]) inputs.push_back(from_catalog(*catalogs[i]));
        }
        return merge_catalogs(inputs);
    });
}

bool nrc_catalog_validate(const nrc_catalog *catalog, const nrc_catalog *generated, nrc_ir *arena,
                          nrc_catalog_chunk **messages, size_t *count, nrc_diag *diag) {
    if (messages) *messages = nullptr;
    if (count) *count = 0;
    if (!arena || !messages || !count) {
        report(diag, "E_INTERNAL", "invalid catalog validation arguments");
        return false;
    }
    try {
        std::vector<std::string> found = catalog && generated
                                             ? validate(from_catalog(*catalog), from_catalog(*generated))
                                             : std::vector<std::string>{"catalog and schema catalog are required"};
        auto *list = static_cast<nrc_catalog_chunk *>(nrc_ir_alloc(arena, found.size(), sizeof(nrc_catalog_chunk)));
        if (!list && !found.empty()) throw std::bad_alloc();
        for (size_t i = 0; i < found.size(); ++i) {
            auto *t = static_cast<char *>(nrc_ir_alloc(arena, found[i].size() + 1, 1));
            if (!t) throw std::bad_alloc();
            std::memcpy(t, found[i].data(), found[i].size());
            list[i] = {t, found[i].size()};
            *messages = list;
            *count = i + 1;
        }
        return true;
    } catch (const std::bad_alloc &) {
        report(diag, "E_INTERNAL", "out of memory");
        return false;
    }
}

}  // extern "C"
