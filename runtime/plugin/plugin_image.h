#pragma once

/*
 * Examination of a plug-in's shared object before it is mapped: where the exported descriptor
 * `nv_plugin` lies, how large it says it is, and the image's identity (the ELF build id, or a
 * Mach-O image's UUID), so the image the dynamic loader maps can be compared with the file
 * that was checked.
 *
 * The examiners are pure functions over a byte source and read only the headers, the tables
 * they need and a few bytes per candidate symbol name. Files with a Mach-O or universal magic
 * go to the Mach-O examiner, every other file to the ELF one.
 */

#include <cstddef>
#include <cstdint>

/* Bytes of the image by offset; read fails (false) for anything outside [0, size). */
struct plugin_image_source {
    const void *context;
    uint64_t size;
    bool (*read)(const void *context, uint64_t offset, void *destination, size_t length);
};

/* Reads length bytes at offset; false when they do not all lie inside the image. */
bool image_read(const plugin_image_source &source, uint64_t offset, void *destination, size_t length);

/* An ELF build id (NT_GNU_BUILD_ID) or a Mach-O LC_UUID: length and bytes. */
struct plugin_image_id {
    uint32_t length;
    uint8_t bytes[64];
};

bool operator==(const plugin_image_id &a, const plugin_image_id &b);

/* Host machine numbers the examiners require. */
uint16_t plugin_host_elf_machine();
int32_t plugin_host_macho_cputype();

/* Each: 0 with the descriptor's size and the image's id, or -1 (after a message for the
 * failures that have one; label names the plug-in in them). */
int plugin_elf_examine(const plugin_image_source &source, const char *label, size_t *descriptor_size,
                       plugin_image_id *id);
int plugin_macho_examine(const plugin_image_source &source, const char *label, size_t *descriptor_size,
                         plugin_image_id *id);
/* Routes by magic to one of the two. */
int plugin_image_examine(const plugin_image_source &source, const char *label, size_t *descriptor_size,
                         plugin_image_id *id);

/* The examination through a pinned descriptor: a regular file of at least 4 bytes. */
int plugin_descriptor_symbol_size_fd(int fd, const char *path, size_t *descriptor_size, plugin_image_id *id);

/* The id of the loaded image whose mapped segments hold address; 0, or -1 when no loaded
 * object holds it or it carries no build id. */
int plugin_loaded_image_id(const void *address, plugin_image_id *id);

/* A source over bytes in memory (tests and fuzzing). */
plugin_image_source plugin_memory_image(const void *bytes, size_t size);
