/*
 * The IEEE OUI registry as a sorted array, loaded once when the subscriber directory starts.
 * Lines follow the registry's CSV export: registry, six hex digits, organisation name.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_oui.h"
#include "text_limits.h"

namespace {

constexpr uint32_t kInitialCapacity = 32768;
constexpr size_t kNameBytes = 48;
constexpr size_t kLineBytes = 512;

struct oui_entry {
    uint32_t oui;
    char name[kNameBytes];
};

oui_entry *g_oui_table = nullptr;
uint32_t g_oui_count = 0;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* One line into entry: false when the line holds no usable assignment. */
bool parse_line(const char *line, oui_entry &entry) {
    const char *first = std::strchr(line, ',');
    if (first == nullptr) return false;
    const char *field = first + 1;
    const char *second = std::strchr(field, ',');
    if (second == nullptr || second - field != 6) return false;
    uint32_t oui = 0;
    for (int i = 0; i < 6; i++) {
        const int digit = hex_value(field[i]);
        if (digit < 0) return false;
        oui = oui << 4 | static_cast<uint32_t>(digit);
    }
    if (oui == 0) return false;
    const char *name = second + 1;
    size_t length;
    if (*name == '"') {
        name++;
        const char *close = std::strchr(name, '"');
        length = close != nullptr ? static_cast<size_t>(close - name) : std::strlen(name);
    } else {
        length = std::strcspn(name, ",\r\n");
    }
    if (length == 0) return false;
    /* The registry holds names longer than the field whose 47th byte falls inside a character;
     * keeping that partial character would make every label built from it ill-formed. */
    length = utf8_whole_prefix(name, length, kNameBytes - 1);
    if (length == 0) return false;
    entry.oui = oui;
    std::memcpy(entry.name, name, length);
    entry.name[length] = '\0';
    return true;
}

void reset_table() {
    std::free(g_oui_table);
    g_oui_table = nullptr;
    g_oui_count = 0;
}

} /* namespace */

int nv_oui_init(const char *path) {
    reset_table();
    if (path == nullptr || path[0] == '\0') {
        NV_LOG_INFO("engine", "oui: no database path configured, device OUI disabled");
        return 0;
    }
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        NV_LOG_ERR("engine", "oui: cannot open required database %s: %s", path, std::strerror(errno));
        return -1;
    }
    uint32_t capacity = kInitialCapacity;
    auto *table = static_cast<oui_entry *>(std::malloc(capacity * sizeof(oui_entry)));
    if (table == nullptr) {
        NV_LOG_ERR("engine", "oui: failed to allocate %u entries", kInitialCapacity);
        std::fclose(file);
        return -1;
    }
    uint32_t count = 0;
    char line[kLineBytes];
    bool header = true;
    errno = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r') continue;
        if (count == capacity) {
            const uint32_t grown = capacity + capacity / 2;
            auto *bigger = static_cast<oui_entry *>(std::realloc(table, grown * sizeof(oui_entry)));
            if (bigger == nullptr) {
                NV_LOG_ERR("engine", "oui: realloc failed at %u entries", count);
                std::free(table);
                std::fclose(file);
                return -1;
            }
            table = bigger;
            capacity = grown;
        }
        if (parse_line(line, table[count])) count++;
    }
    if (std::ferror(file)) {
        NV_LOG_ERR("engine", "oui: failed to read required database %s: %s", path,
                   std::strerror(errno != 0 ? errno : EIO));
        std::free(table);
        std::fclose(file);
        return -1;
    }
    std::fclose(file);
    if (count == 0) {
        NV_LOG_ERR("engine", "oui: required database has no valid entries: %s", path);
        std::free(table);
        return -1;
    }
    std::stable_sort(table, table + count, [](const oui_entry &a, const oui_entry &b) { return a.oui < b.oui; });
    if (auto *shrunk = static_cast<oui_entry *>(std::realloc(table, count * sizeof(oui_entry)))) table = shrunk;
    g_oui_table = table;
    g_oui_count = count;
    NV_LOG_INFO("engine", "oui: loaded %u entries from %s (%.1f KB)", count, path, count * 52.0 / 1024.0);
    return 0;
}

const char *nv_oui_lookup(const uint8_t *mac) {
    if (mac == nullptr || g_oui_table == nullptr) return nullptr;
    const uint32_t key = static_cast<uint32_t>(mac[0]) << 16 | static_cast<uint32_t>(mac[1]) << 8 | mac[2];
    const oui_entry *begin = g_oui_table;
    const oui_entry *end = g_oui_table + g_oui_count;
    const oui_entry *at =
        std::lower_bound(begin, end, key, [](const oui_entry &e, uint32_t k) { return e.oui < k; });
    return at != end && at->oui == key ? at->name : nullptr;
}

uint32_t nv_oui_entry_count(void) { return g_oui_count; }

void nv_oui_cleanup(void) { reset_table(); }
