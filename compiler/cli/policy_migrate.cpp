#include "cli/policy_migrate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/source_version.h"
#include "jsonout/json_tree.h"
#include "jsonout/json_writer.h"
#include "policy/sort.h"

namespace {

using nrc::cli::kIoError;
using nrc::cli::kNoInput;
using nrc::cli::kSoftware;
using nrc::cli::kUsage;

bool fail(nrc_diag *diag, const char *name, const char *code, const std::string &message) {
    if (diag && !nrc::cli::holds_failure(diag)) {
        nrc_diag_set(diag, name ? name : "", 1, 1, code, message.c_str());
        if (!diag->file || !diag->message) diag->code = "E_INTERNAL";
    }
    return false;
}

char *copy(const char *bytes, size_t length) {
    char *out = static_cast<char *>(std::malloc(length + 1));
    if (!out) return nullptr;
    if (length) std::memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

int error(int status, const std::string &text) {
    return nrc::cli::message_with("nrc policy migrate: ", status, text.c_str());
}

int io_error(const std::string &path, int err) { return error(kNoInput, path + ": " + std::strerror(err)); }

std::string extension(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

struct Selection {
    std::vector<std::string> paths;
};

bool less(void *data, uint64_t i, uint64_t j) {
    auto *s = static_cast<Selection *>(data);
    return s->paths[i] < s->paths[j];
}

void swap(void *data, uint64_t i, uint64_t j) {
    auto *s = static_cast<Selection *>(data);
    std::swap(s->paths[i], s->paths[j]);
}

// 0 with the file's bytes, or the exit status after the message.
int read_selected(const std::string &path, std::string *out) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_error(path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return io_error(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return error(kNoInput, "selected source is not a regular file");
    }
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return io_error(path, err);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return io_error(path, errno);
    *out = std::move(data);
    return 0;
}

std::string base64(const unsigned char *data, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (length - i == 1) {
        uint32_t v = uint32_t{data[i]} << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (length - i == 2) {
        uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

int print_failure(nrc_diag *slot) {
    bool internal_failure = slot->code && std::strcmp(slot->code, "E_INTERNAL") == 0;
    int status = nrc_diag_print(stderr, slot) < 0 ? kIoError : internal_failure ? kSoftware : nrc::cli::kFailure;
    nrc_diag_clear(slot);
    return status;
}

// 0 with the selection sorted, or the exit status.
int select(const std::string &path, Selection *selection) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return io_error(path, errno);
    if (S_ISREG(st.st_mode)) {
        selection->paths.push_back(path);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return error(kNoInput, "source path must be a regular file or directory");
    DIR *dir = ::opendir(path.c_str());
    if (!dir) return io_error(path, errno);
    for (;;) {
        errno = 0;
        dirent *entry = ::readdir(dir);
        if (!entry) {
            int err = errno;
            if (err != 0) {
                ::closedir(dir);
                return io_error(path, err);
            }
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name.back() == '~' || extension(name) == ".bak") continue;
        std::string full = path + "/" + name;
        if (extension(name) != ".nrb") {
            struct stat es;
            if (::lstat(full.c_str(), &es) != 0) {
                int err = errno;
                ::closedir(dir);
                return error(kNoInput, name + ": " + std::strerror(err));
            }
            if (!S_ISREG(es.st_mode)) continue;
        }
        selection->paths.push_back(full);
    }
    if (::closedir(dir) != 0) return io_error(path, errno);
    nrc_sort_go(selection->paths.size(), less, swap, selection);
    return 0;
}

int write_document(const std::vector<nrc_policy_migrated_source> &migrated) {
    if (!nrc::cli::stdout_writable()) return error(kIoError, "cannot write migration JSON");
    nrc_ir arena{};
    nrc::json::Tree t(&arena);
    nrc_json_node *root = t.object();
    nrc_json_node *sources = t.add_array(root, "sources");
    for (const nrc_policy_migrated_source &m : migrated) {
        nrc_json_node *o = t.add_object(sources, nullptr);
        t.add_string(o, "Name", m.name);
        t.add_string(o, "FromVersion", m.from_version);
        t.add_string(o, "ToVersion", m.to_version);
        t.add_bool(o, "Changed", m.changed);
        t.add_null(o, "Steps");
        std::string data = base64(m.data, m.data_length);
        t.add_string(o, "Data", data.data(), data.size());
    }
    t.add_array(root, "records");
    int status = nrc::cli::kOk;
    FILE *staged = nullptr;
    nrc_diag slot{};
    if (t.failed()) {
        status = error(kSoftware, "out of memory");
    } else if (!(staged = std::tmpfile())) {
        status = error(kSoftware, "cannot create migration JSON stream");
    } else if (!nrc_inspect_json_write(staged, root, 0, &slot)) {
        bool internal_failure = slot.code && std::strcmp(slot.code, "E_INTERNAL") == 0;
        status = nrc_diag_print(stderr, &slot) < 0 ? kIoError : internal_failure ? kSoftware : kIoError;
    } else if (std::fputc('\n', staged) == EOF || std::fflush(staged) != 0) {
        status = error(kIoError, "cannot stage migration JSON");
    } else {
        std::rewind(staged);
        char buffer[4096];
        size_t n;
        bool ok = true;
        while (ok && (n = std::fread(buffer, 1, sizeof buffer, staged)) > 0) ok = std::fwrite(buffer, 1, n, stdout) == n;
        if (!ok || std::ferror(staged) || std::fflush(stdout) != 0) status = error(kIoError, "cannot write migration JSON");
    }
    if (staged && std::fclose(staged) != 0 && status == nrc::cli::kOk)
        status = error(kIoError, "cannot close migration JSON stream");
    nrc_diag_clear(&slot);
    nrc_ir_clear(&arena);
    return status;
}

}  // namespace

extern "C" bool nrc_policy_migrate_source(const char *name, const char *bytes, uint64_t length,
                                          nrc_policy_migrated_source *out, nrc_diag *diag) {
    if (nrc::cli::holds_failure(diag)) return false;
    if (!out || out->name || out->from_version || out->to_version || out->steps || out->data || out->step_count ||
        out->data_length)
        return fail(diag, name, "E_INTERNAL", "migration output must be empty");
    nrc_policy_source_version_info info{};
    if (!nrc_policy_source_version(name ? name : "", bytes, length, &info, diag)) return false;
    std::string language = info.language;
    std::string version = info.version;
    nrc_policy_source_version_clear(&info);
    if (language == "nvpolicy")
        return fail(diag, name, "UNSUPPORTED_VERSION",
                    "legacy nvpolicy source requires pre-cutover conversion with the archived pre-cutover tooling; "
                    "this runtime accepts only NorRuby");
    if (language == "norscript")
        return fail(diag, name, "NOT_NVPOLICY", "source declares norscript, not norruby policy source");
    const char *canonical = nrc_policy_supported_source_version(version.c_str());
    if (!canonical) {
        if (nrc::cli::compare_versions(version.c_str(), "1.4") <= 0)
            return fail(diag, name, "UNSUPPORTED_VERSION",
                        "no migration path from norruby " + version + "; supported versions are 1.2, 1.3 and 1.4");
        return fail(diag, name, "NEWER_THAN_COMPILER",
                    "source declares norruby " + version +
                        " but this compiler supports 1.2, 1.3 and 1.4; update the tool, not the source");
    }
    nrc_policy_migrated_source m{};
    m.name = copy(name ? name : "", name ? std::strlen(name) : 0);
    m.from_version = copy(version.data(), version.size());
    m.data = reinterpret_cast<unsigned char *>(copy(bytes ? bytes : "", length));
    if (!m.name || !m.from_version || !m.data) {
        nrc_policy_migrated_source_clear(&m);
        return fail(diag, name, "E_INTERNAL", "out of memory");
    }
    m.to_version = canonical;
    m.data_length = length;
    *out = m;
    return true;
}

extern "C" void nrc_policy_migrated_source_clear(nrc_policy_migrated_source *record) {
    if (!record) return;
    std::free(record->name);
    std::free(record->from_version);
    for (uint64_t i = 0; i < record->step_count; ++i) std::free(record->steps[i]);
    std::free(record->steps);
    std::free(record->data);
    *record = nrc_policy_migrated_source{};
}

extern "C" int nrc_cli_policy_migrate(int argc, char **argv) {
    static const char kMigrateUsage[] = "usage: nrc policy migrate --sources PATH --json";
    bool json = false;
    const char *sources = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg && std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (arg && std::strcmp(arg, "--sources") == 0) {
            if (i + 1 >= argc || !argv[i + 1]) return error(kUsage, "--sources requires a path");
            sources = argv[++i];
        } else if (arg && std::strncmp(arg, "--sources=", 10) == 0) {
            sources = arg + 10;
        } else {
            return error(kUsage, kMigrateUsage);
        }
    }
    if (argc == 0 || !json || !sources || !sources[0]) return error(kUsage, kMigrateUsage);

    std::string path = sources;
    struct stat st;
    bool directory = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    Selection selection;
    if (int status = select(path, &selection)) return status;

    std::vector<nrc_policy_migrated_source> migrated;
    int status = nrc::cli::kOk;
    for (const std::string &file : selection.paths) {
        std::string data;
        if ((status = read_selected(file, &data)) != 0) break;
        size_t slash = file.rfind('/');
        std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
        nrc_diag slot{};
        if (directory && extension(name) != ".nrb") {
            nrc_policy_source_version_info info{};
            bool read = nrc_policy_source_version(name.c_str(), data.data(), data.size(), &info, &slot);
            nrc_policy_source_version_clear(&info);
            if (!read) {
                if (slot.code && std::strcmp(slot.code, "NOT_NVPOLICY") == 0) {
                    nrc_diag_clear(&slot);
                    continue;
                }
                status = print_failure(&slot);
                break;
            }
        }
        nrc_policy_migrated_source m{};
        if (!nrc_policy_migrate_source(name.c_str(), data.data(), data.size(), &m, &slot)) {
            status = print_failure(&slot);
            break;
        }
        migrated.push_back(m);
    }
    if (status == nrc::cli::kOk) status = write_document(migrated);
    for (nrc_policy_migrated_source &m : migrated) nrc_policy_migrated_source_clear(&m);
    return status;
}
