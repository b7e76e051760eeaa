/*
 * The Mach-O examiner: a thin 64-bit dynamic library or bundle for the host CPU with one
 * UUID, a symbol table and one defined external `_nv_plugin` that has room for the whole
 * descriptor in its section. Kept so that a macOS build placed in a bundle gets a refusal
 * that says what it is.
 */
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_plugin.h"
#include "plugin/plugin_image.h"
#include "plugin/plugin_image_bytes.h"

namespace {

constexpr uint32_t k_magic_64 = 0xfeedfacfu;
constexpr uint32_t k_lc_symtab = 0x2;
constexpr uint32_t k_lc_segment_64 = 0x19;
constexpr uint32_t k_lc_uuid = 0x1b;
constexpr uint32_t k_sections_max = 64;
constexpr uint8_t k_defined_external = 0x0f; /* N_SECT | N_EXT */
constexpr uint8_t k_private_external = 0x10;
constexpr char k_symbol_name[] = "_nv_plugin"; /* 11 bytes with its terminating zero */

struct section_range {
    uint64_t addr;
    uint64_t size;
};

bool is_universal(uint32_t magic) {
    return magic == 0xcafebabeu || magic == 0xcafebabfu || magic == 0xbebafecau || magic == 0xbfbafecau;
}

} /* namespace */

int plugin_macho_examine(const plugin_image_source &source, const char *label, size_t *descriptor_size,
                         plugin_image_id *id) {
    if (descriptor_size == nullptr || id == nullptr) return -1;
    if (label == nullptr) label = "<plugin>";
    uint8_t header[32];
    if (!image_read(source, 0, header, 4)) return -1;
    if (is_universal(le32(header))) {
        NV_LOG_ERR("engine", "Plugin %s is a universal (fat) binary; build a thin plugin for this CPU", label);
        return -1;
    }
    if (!image_read(source, 0, header, sizeof header) || le32(header) != k_magic_64) {
        NV_LOG_ERR("engine", "Plugin %s is not a 64-bit Mach-O", label);
        return -1;
    }
    const int32_t cputype = static_cast<int32_t>(le32(header + 4));
    if (cputype != plugin_host_macho_cputype()) {
        NV_LOG_ERR("engine", "Plugin %s is built for cputype %d, host is %d", label, cputype,
                   plugin_host_macho_cputype());
        return -1;
    }
    const uint32_t filetype = le32(header + 12);
    if (filetype != 6 && filetype != 8) {
        NV_LOG_ERR("engine", "Plugin %s is not a dylib or bundle (filetype %u)", label, filetype);
        return -1;
    }
    const uint32_t command_count = le32(header + 16);
    if (command_count == 0) {
        NV_LOG_ERR("engine", "Plugin %s lacks a symbol table or LC_UUID (stripped?)", label);
        return -1;
    }

    plugin_image_id uuid{};
    bool have_uuid = false;
    bool have_symtab = false;
    uint32_t symbol_offset = 0, symbol_count = 0, string_offset = 0;
    section_range sections[k_sections_max];
    uint32_t section_count = 0;
    uint64_t at = 32;
    for (uint32_t c = 0; c < command_count; c++) {
        uint8_t command[72];
        if (!image_read(source, at, command, 8)) return -1;
        const uint32_t kind = le32(command);
        const uint32_t size = le32(command + 4);
        if (size < 8) return -1;
        if (kind == k_lc_uuid) {
            if (have_uuid || !image_read(source, at, command, 24)) return -1;
            uuid.length = 16;
            std::memcpy(uuid.bytes, command + 8, 16);
            have_uuid = true;
        } else if (kind == k_lc_segment_64) {
            if (!image_read(source, at, command, 72)) return -1;
            const uint32_t count = le32(command + 64);
            for (uint32_t s = 0; s < count; s++) {
                if (section_count == k_sections_max) return -1;
                uint8_t raw[80];
                if (!image_read(source, at + 72 + uint64_t{s} * 80, raw, sizeof raw)) return -1;
                sections[section_count++] = section_range{le64(raw + 32), le64(raw + 40)};
            }
        } else if (kind == k_lc_symtab) {
            if (have_symtab || !image_read(source, at, command, 24)) return -1;
            symbol_offset = le32(command + 8);
            symbol_count = le32(command + 12);
            string_offset = le32(command + 16);
            have_symtab = true;
        }
        at += size; /* 64-bit: cannot overflow from a 32-bit size */
    }
    if (!have_uuid || !have_symtab || symbol_count == 0) {
        NV_LOG_ERR("engine", "Plugin %s lacks a symbol table or LC_UUID (stripped?)", label);
        return -1;
    }

    bool found = false;
    uint8_t found_section = 0;
    uint64_t found_value = 0;
    for (uint32_t i = 0; i < symbol_count; i++) {
        uint8_t raw[16];
        if (!image_read(source, uint64_t{symbol_offset} + uint64_t{i} * 16, raw, sizeof raw)) return -1;
        if ((raw[4] & ~k_private_external) != k_defined_external) continue;
        char name[sizeof k_symbol_name];
        if (!image_read(source, uint64_t{string_offset} + le32(raw), name, sizeof name) ||
            std::memcmp(name, k_symbol_name, sizeof name) != 0)
            continue;
        if (found) return -1;
        found = true;
        found_section = raw[5];
        found_value = le64(raw + 8);
        if (found_section == 0) return -1;
    }
    if (!found) return -1;
    const section_range *holder = found_section <= section_count ? &sections[found_section - 1] : nullptr;
    if (holder == nullptr || found_value < holder->addr || holder->size < found_value - holder->addr ||
        holder->size - (found_value - holder->addr) < NV_PLUGIN_DESCRIPTOR_SIZE) {
        NV_LOG_ERR("engine", "Plugin %s nv_plugin descriptor does not fit in its section", label);
        return -1;
    }
    *descriptor_size = NV_PLUGIN_DESCRIPTOR_SIZE;
    *id = uuid;
    return 0;
}
