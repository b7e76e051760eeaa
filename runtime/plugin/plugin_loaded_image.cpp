/*
 * The build id of a mapped image: the loaded object whose PT_LOAD segment holds an address,
 * and the NT_GNU_BUILD_ID note among its PT_NOTE segments in memory.
 */
#include <cstring>

#include <link.h>

#include "plugin/plugin_image.h"

namespace {

struct search {
    uintptr_t address;
    plugin_image_id *id;
    int result;
};

uintptr_t align4(uintptr_t v) { return (v + 3) & ~uintptr_t{3}; }

bool note_build_id(uintptr_t at, uintptr_t end, plugin_image_id *id) {
    while (end - at >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) note;
        std::memcpy(&note, reinterpret_cast<const void *>(at), sizeof note);
        const uintptr_t name_at = at + sizeof note;
        const uintptr_t desc_at = name_at + align4(note.n_namesz);
        const uintptr_t next = desc_at + align4(note.n_descsz);
        if (next > end || next <= at) return false;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(reinterpret_cast<const void *>(name_at), "GNU", 4) == 0) {
            if (note.n_descsz == 0 || note.n_descsz > sizeof id->bytes) return false;
            id->length = note.n_descsz;
            std::memcpy(id->bytes, reinterpret_cast<const void *>(desc_at), note.n_descsz);
            return true;
        }
        at = next;
    }
    return false;
}

int visit(struct dl_phdr_info *info, size_t, void *data) {
    auto *wanted = static_cast<search *>(data);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        holds = segment.p_type == PT_LOAD && wanted->address >= start && wanted->address - start < segment.p_memsz;
    }
    if (!holds) return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (note_build_id(start, start + segment.p_memsz, wanted->id)) {
            wanted->result = 0;
            break;
        }
    }
    return 1;
}

} /* namespace */

int plugin_loaded_image_id(const void *address, plugin_image_id *id) {
    if (address == nullptr || id == nullptr) return -1;
    search wanted{reinterpret_cast<uintptr_t>(address), id, -1};
    dl_iterate_phdr(visit, &wanted);
    return wanted.result;
}
