/*
 * The ELF examiner: a 64-bit little-endian shared object for this machine that exports one
 * defined global object `nv_plugin` in its dynamic symbol table, with room for the whole
 * descriptor in its section, and carries a GNU build id. The dynamic symbol table is what the
 * dynamic loader resolves from, and `strip` keeps it, so stripped plug-ins pass.
 */
#include <cstring>
#include <vector>

#include "base/log_line.h"
#include "base/no_throw.h"
#include "nv/nv_plugin.h"
#include "plugin/plugin_image.h"
#include "plugin/plugin_image_bytes.h"

namespace {

constexpr size_t k_header_size = 64;
constexpr size_t k_section_header_size = 64;
constexpr size_t k_symbol_size = 24;
constexpr uint32_t k_sections_max = 1024; /* far above what a linker emits */
constexpr uint32_t k_sht_note = 7;
constexpr uint32_t k_sht_dynsym = 11;
constexpr uint32_t k_nt_gnu_build_id = 3;
constexpr uint8_t k_stt_object = 1;
constexpr uint8_t k_stb_global = 1;
constexpr uint16_t k_shn_loreserve = 0xff00;
constexpr char k_symbol_name[] = "nv_plugin"; /* compared with its terminating zero */

struct section {
    uint32_t type;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entsize;
};

uint64_t align4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

/* The build id among the notes of one section: 1 found, 0 none, -1 malformed or a second one. */
int read_build_id(const plugin_image_source &source, const section &notes, plugin_image_id *id, bool have_one) {
    uint64_t at = notes.offset;
    const uint64_t end = notes.offset + notes.size;
    if (end < notes.offset) return -1;
    int found = 0;
    while (end - at >= 12) {
        uint8_t head[12];
        if (!image_read(source, at, head, sizeof head)) return -1;
        const uint64_t name_size = le32(head);
        const uint64_t desc_size = le32(head + 4);
        const uint32_t type = le32(head + 8);
        const uint64_t name_at = at + 12;
        const uint64_t desc_at = name_at + align4(name_size);
        const uint64_t next = desc_at + align4(desc_size);
        if (next > end) return -1;
        char name[4];
        if (type == k_nt_gnu_build_id && name_size == 4 && image_read(source, name_at, name, 4) &&
            std::memcmp(name, "GNU", 4) == 0) {
            if (have_one || found != 0 || desc_size == 0 || desc_size > sizeof id->bytes) return -1;
            if (!image_read(source, desc_at, id->bytes, desc_size)) return -1;
            id->length = static_cast<uint32_t>(desc_size);
            found = 1;
        }
        at = next;
    }
    return found;
}

int examine(const plugin_image_source &source, const char *label, size_t *descriptor_size, plugin_image_id *id) {
    uint8_t header[k_header_size];
    if (!image_read(source, 0, header, sizeof header) ||
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[4] != 2 || header[5] != 1) {
        NV_LOG_ERR("engine", "Plugin %s is not a 64-bit ELF", label);
        return -1;
    }
    const uint16_t type = le16(header + 16);
    const uint16_t machine = le16(header + 18);
    if (machine != plugin_host_elf_machine()) {
        NV_LOG_ERR("engine", "Plugin %s is built for e_machine %d, host is %d", label, machine,
                   plugin_host_elf_machine());
        return -1;
    }
    if (type != 3) {
        NV_LOG_ERR("engine", "Plugin %s is not a shared object (e_type %u)", label, type);
        return -1;
    }
    const uint64_t section_offset = le64(header + 40);
    const uint16_t section_entry_size = le16(header + 58);
    const uint32_t section_count = le16(header + 60);
    if (section_count == 0 || section_offset == 0) {
        NV_LOG_ERR("engine", "Plugin %s lacks a dynamic symbol table or build id (stripped?)", label);
        return -1;
    }
    if (section_entry_size != k_section_header_size || section_count > k_sections_max) return -1;

    std::vector<section> sections(section_count);
    for (uint32_t i = 0; i < section_count; i++) {
        uint8_t raw[k_section_header_size];
        if (!image_read(source, section_offset + uint64_t{i} * k_section_header_size, raw, sizeof raw)) return -1;
        sections[i] =
            section{le32(raw + 4), le64(raw + 16), le64(raw + 24), le64(raw + 32), le32(raw + 40), le64(raw + 56)};
    }

    const section *dynsym = nullptr;
    bool have_id = false;
    for (const section &s : sections) {
        if (s.type == k_sht_dynsym) {
            if (dynsym != nullptr) return -1;
            dynsym = &s;
        } else if (s.type == k_sht_note) {
            const int found = read_build_id(source, s, id, have_id);
            if (found < 0) return -1;
            have_id = have_id || found == 1;
        }
    }
    const uint64_t symbol_count =
        dynsym != nullptr && dynsym->entsize == k_symbol_size ? dynsym->size / k_symbol_size : 0;
    if (dynsym == nullptr || !have_id || symbol_count <= 1) {
        NV_LOG_ERR("engine", "Plugin %s lacks a dynamic symbol table or build id (stripped?)", label);
        return -1;
    }
    if (dynsym->link >= section_count) return -1;
    const section &strings = sections[dynsym->link];

    bool found = false;
    uint16_t found_section = 0;
    uint64_t found_value = 0;
    uint64_t found_size = 0;
    for (uint64_t i = 1; i < symbol_count; i++) {
        uint8_t raw[k_symbol_size];
        if (!image_read(source, dynsym->offset + i * k_symbol_size, raw, sizeof raw)) return -1;
        const uint8_t info = raw[4];
        if ((info & 0xf) != k_stt_object || (info >> 4) != k_stb_global) continue;
        const uint32_t name_offset = le32(raw);
        char name[sizeof k_symbol_name];
        if (name_offset > strings.size || strings.size - name_offset < sizeof name) continue;
        if (!image_read(source, strings.offset + name_offset, name, sizeof name)) return -1;
        if (std::memcmp(name, k_symbol_name, sizeof name) != 0) continue;
        if (found) return -1; /* a second definition (a .symver pair counts as two) */
        found = true;
        found_section = le16(raw + 6);
        found_value = le64(raw + 8);
        found_size = le64(raw + 16);
        if (found_section == 0 || found_section >= k_shn_loreserve) return -1;
    }
    if (!found) return -1;
    const section *holder = found_section < section_count ? &sections[found_section] : nullptr;
    if (holder == nullptr || found_value < holder->addr || holder->size < found_value - holder->addr ||
        holder->size - (found_value - holder->addr) < NV_PLUGIN_DESCRIPTOR_SIZE) {
        NV_LOG_ERR("engine", "Plugin %s nv_plugin descriptor does not fit in its section", label);
        return -1;
    }
    *descriptor_size = static_cast<size_t>(found_size);
    return 0;
}

} /* namespace */

int plugin_elf_examine(const plugin_image_source &source, const char *label, size_t *descriptor_size,
                       plugin_image_id *id) {
    if (descriptor_size == nullptr || id == nullptr) return -1;
    plugin_image_id found{};
    size_t size = 0;
    const int result = call_without_throwing(
        -1, [&] { return examine(source, label != nullptr ? label : "<plugin>", &size, &found); });
    if (result == 0) {
        *descriptor_size = size;
        *id = found;
    }
    return result;
}
