#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/plugin_image.h"
#include "plugin_test_support.h"

using namespace plugin_test;

namespace {

struct examination {
    int result;
    size_t size;
    plugin_image_id id;
    std::string log;
};

examination examine(const std::string &bytes) {
    examination e{};
    log_capture log;
    e.result = plugin_image_examine(plugin_memory_image(bytes.data(), bytes.size()), "P", &e.size, &e.id);
    e.log = log.text();
    return e;
}

std::string id_hex(const plugin_image_id &id) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < id.length; i++) {
        out += digits[id.bytes[i] >> 4];
        out += digits[id.bytes[i] & 15];
    }
    return out;
}

/* The build id readelf reports. */
std::string readelf_build_id(const std::string &path) {
    const std::string notes = run("readelf -n " + quoted(path));
    const std::string key = "Build ID: ";
    const size_t at = notes.find(key);
    if (at == std::string::npos) return "";
    return notes.substr(at + key.size(), notes.find('\n', at) - at - key.size());
}

/* The size column of nv_plugin in readelf --dyn-syms. */
std::string readelf_descriptor_size(const std::string &path) {
    return run("readelf -W --dyn-syms " + quoted(path) + " | awk '$8 == \"nv_plugin\" {print $3}'");
}

void patch(std::string &bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes[at++] = static_cast<char>(v);
}

TEST(PluginElfImage, FixtureMatchesReadelf) {
    NV_NEED_ORACLE(nvtest::have_program("readelf"), "readelf");
    for (const char *fixture : {NV_FIXTURE_PLUGIN, NV_FIXTURE_DECLARED_SMALL, NV_FIXTURE_LARGE}) {
        const examination e = examine(read_file(fixture));
        ASSERT_EQ(e.result, 0) << fixture << e.log;
        EXPECT_EQ(id_hex(e.id), readelf_build_id(fixture)) << fixture;
        EXPECT_EQ(std::to_string(e.size) + "\n", readelf_descriptor_size(fixture)) << fixture;
    }
}

TEST(PluginElfImage, StrippedCopyKeepsItsDescriptorAndId) {
    NV_NEED_ORACLE(nvtest::have_program("strip"), "strip");
    nvtest::temp_dir dir;
    install(NV_FIXTURE_PLUGIN, dir / "plugin.so");
    ASSERT_EQ(std::system(("strip " + quoted(dir / "plugin.so")).c_str()), 0);
    const examination stripped = examine(read_file(dir / "plugin.so"));
    const examination original = examine(read_file(NV_FIXTURE_PLUGIN));
    ASSERT_EQ(stripped.result, 0) << stripped.log;
    EXPECT_EQ(stripped.size, 280u);
    EXPECT_TRUE(stripped.id == original.id);
}

TEST(PluginElfImage, RefusalsOfPatchedAndVariantImages) {
    NV_NEED_ORACLE(nvtest::have_program("objcopy"), "objcopy");
    nvtest::temp_dir dir;
    install(NV_FIXTURE_PLUGIN, dir / "no-note.so");
    ASSERT_EQ(std::system(("objcopy --remove-section=.note.gnu.build-id " + quoted(dir / "no-note.so")).c_str()), 0);

    const std::string good = read_file(NV_FIXTURE_PLUGIN);
    const int other_machine = plugin_host_elf_machine() == 62 ? 183 : 62;
    std::string class32 = good, big_endian = good, machine = good, exec = good, no_magic = good;
    patch(class32, 4, {1});
    patch(big_endian, 5, {2});
    patch(machine, 18, {static_cast<uint8_t>(other_machine), 0});
    patch(exec, 16, {2, 0});
    patch(no_magic, 0, {'M', 'Z'});
    const std::string lacks = "Plugin P lacks a dynamic symbol table or build id (stripped?)";
    struct refusal {
        const char *what;
        std::string bytes;
        std::string message; /* empty: refused without a message of its own */
    };
    const refusal cases[] = {
        {"32-bit class", class32, "Plugin P is not a 64-bit ELF"},
        {"big-endian", big_endian, "Plugin P is not a 64-bit ELF"},
        {"not ELF", no_magic, "Plugin P is not a 64-bit ELF"},
        {"header cut", good.substr(0, 40), "Plugin P is not a 64-bit ELF"},
        {"other machine", machine,
         "Plugin P is built for e_machine " + std::to_string(other_machine) + ", host is " +
             std::to_string(plugin_host_elf_machine())},
        {"executable", exec, "Plugin P is not a shared object (e_type 2)"},
        {"no build id (linked)", read_file(NV_FIXTURE_NO_BUILD_ID), lacks},
        {"no build id (removed)", read_file(dir / "no-note.so"), lacks},
        {"short object alone in its section", read_file(NV_FIXTURE_SHORT_SECTION),
         "Plugin P nv_plugin descriptor does not fit in its section"},
        {"hidden descriptor", read_file(NV_FIXTURE_HIDDEN), ""},
        {".symver pair", read_file(NV_FIXTURE_SYMVER), ""},
        {"truncated", good.substr(0, good.size() / 2), ""},
    };
    for (const refusal &c : cases) {
        const examination e = examine(c.bytes);
        EXPECT_EQ(e.result, -1) << c.what;
        if (c.message.empty())
            EXPECT_EQ(e.log, "") << c.what;
        else
            EXPECT_TRUE(has_line(e.log, "ERR", c.message)) << c.what << ": " << e.log;
    }
}

/* A thin Mach-O image assembled in memory: header, one segment with one section, then the
 * UUID and symbol table commands, the symbols and their names. */
struct macho {
    uint32_t magic = 0xfeedfacf;
    int32_t cputype = plugin_host_macho_cputype();
    uint32_t filetype = 6;
    bool uuid = true;
    bool symtab = true;
    int descriptors = 1;
    uint8_t symbol_type = 0x0f;
    uint64_t section_size = 400;
    uint64_t symbol_offset_in_section = 0;
    bool no_commands = false;

    std::string bytes() const {
        std::vector<uint8_t> out;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto u64 = [&](uint64_t v) {
            u32(static_cast<uint32_t>(v));
            u32(static_cast<uint32_t>(v >> 32));
        };
        auto pad = [&](size_t n) { out.insert(out.end(), n, 0); };
        const uint32_t commands = no_commands ? 0 : 1 + (uuid ? 1 : 0) + (symtab ? 1 : 0);
        const uint32_t commands_size = 152 + (uuid ? 24 : 0) + (symtab ? 24 : 0);
        const uint32_t symbols_at = 32 + commands_size;
        const uint32_t symbol_count = static_cast<uint32_t>(descriptors) + 1;
        const uint32_t strings_at = symbols_at + 16 * symbol_count;
        u32(magic);
        u32(static_cast<uint32_t>(cputype));
        u32(0);
        u32(filetype);
        u32(commands);
        u32(commands_size);
        u32(0);
        u32(0);
        u32(0x19); /* LC_SEGMENT_64 with one section */
        u32(152);
        pad(16 + 8 * 4 + 4 * 2);
        u32(1);
        u32(0);
        pad(32); /* section and segment names */
        u64(0x1000);
        u64(section_size);
        pad(32);
        if (uuid) {
            u32(0x1b);
            u32(24);
            for (uint8_t i = 0; i < 16; i++) out.push_back(static_cast<uint8_t>(0xa0 + i));
        }
        if (symtab) {
            u32(2);
            u32(24);
            u32(symbols_at);
            u32(symbol_count);
            u32(strings_at);
            u32(32);
        }
        u32(12); /* "_other" first, then the descriptors */
        out.push_back(0x0f);
        out.push_back(1);
        pad(2);
        u64(0x1000);
        for (int d = 0; d < descriptors; d++) {
            u32(1);
            out.push_back(symbol_type);
            out.push_back(1);
            pad(2);
            u64(0x1000 + symbol_offset_in_section);
        }
        const char names[] = "\0_nv_plugin\0_other\0";
        out.insert(out.end(), names, names + sizeof names);
        return std::string(out.begin(), out.end());
    }
};

TEST(PluginMachOImage, AcceptsAThinLibraryForTheHostCpu) {
    for (uint8_t type : {uint8_t{0x0f}, uint8_t{0x1f}}) {
        macho image;
        image.symbol_type = type;
        image.section_size = 280;
        const examination e = examine(image.bytes());
        ASSERT_EQ(e.result, 0) << e.log;
        EXPECT_EQ(e.size, 280u);
        ASSERT_EQ(e.id.length, 16u);
        EXPECT_EQ(e.id.bytes[0], 0xa0);
        EXPECT_EQ(e.id.bytes[15], 0xaf);
    }
}

TEST(PluginMachOImage, Refusals) {
    const int32_t other_cpu = plugin_host_macho_cputype() == 16777228 ? 16777223 : 16777228;
    const std::string lacks = "Plugin P lacks a symbol table or LC_UUID (stripped?)";
    auto with = [](auto change) {
        macho image;
        change(image);
        return image.bytes();
    };
    struct refusal {
        const char *what;
        std::string bytes;
        std::string message;
    };
    const std::string fat = "Plugin P is a universal (fat) binary; build a thin plugin for this CPU";
    const refusal cases[] = {
        {"universal", with([](macho &m) { m.magic = 0xcafebabe; }), fat},
        {"universal, swapped", with([](macho &m) { m.magic = 0xbebafeca; }), fat},
        {"universal 64", with([](macho &m) { m.magic = 0xcafebabf; }), fat},
        {"32-bit", with([](macho &m) { m.magic = 0xfeedface; }), "Plugin P is not a 64-bit Mach-O"},
        {"header cut", with([](macho &) {}).substr(0, 20), "Plugin P is not a 64-bit Mach-O"},
        {"other CPU", with([&](macho &m) { m.cputype = other_cpu; }),
         "Plugin P is built for cputype " + std::to_string(other_cpu) + ", host is " +
             std::to_string(plugin_host_macho_cputype())},
        {"executable", with([](macho &m) { m.filetype = 2; }), "Plugin P is not a dylib or bundle (filetype 2)"},
        {"no commands", with([](macho &m) { m.no_commands = true; }), lacks},
        {"no UUID", with([](macho &m) { m.uuid = false; }), lacks},
        {"no symbol table", with([](macho &m) { m.symtab = false; }), lacks},
        {"279 bytes left", with([](macho &m) { m.symbol_offset_in_section = 121; }),
         "Plugin P nv_plugin descriptor does not fit in its section"},
        {"two definitions", with([](macho &m) { m.descriptors = 2; }), ""},
        {"undefined only", with([](macho &m) { m.symbol_type = 0x01; }), ""},
        {"truncated", with([](macho &) {}).substr(0, 200), ""},
    };
    for (const refusal &c : cases) {
        const examination e = examine(c.bytes);
        EXPECT_EQ(e.result, -1) << c.what;
        if (c.message.empty())
            EXPECT_EQ(e.log, "") << c.what;
        else
            EXPECT_TRUE(has_line(e.log, "ERR", c.message)) << c.what << ": " << e.log;
    }
}

} /* namespace */
