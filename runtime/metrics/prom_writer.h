#pragma once

/*
 * The metrics writer behind nv_prom_writer: a bounded appender over the caller's buffer and the
 * table of HELP and TYPE lines already written in the current rendering section.
 */

#include <cstdint>

#include "nv/nv_prom.h"

#define NV_PROM_META_ENTRIES 128
#define NV_PROM_META_NAME_BYTES 128
#define NV_PROM_OWNER_BYTES 32

enum prom_meta_kind : uint8_t { prom_meta_help = 1, prom_meta_type = 2 };

struct prom_meta_entry {
    char name[NV_PROM_META_NAME_BYTES];
    char owner[NV_PROM_OWNER_BYTES];
    uint32_t count;
    uint8_t kind;
};

struct nv_prom_writer {
    char *buffer;
    int32_t length;
    int32_t capacity;
    char owner[NV_PROM_OWNER_BYTES];
    uint32_t meta_count;
    prom_meta_entry meta[NV_PROM_META_ENTRIES];
};

/* A writer appending at length into buffer of capacity bytes, with an empty metadata table. */
void prom_writer_init(nv_prom_writer *w, char *buffer, int32_t length, int32_t capacity, const char *owner);
void prom_writer_set_owner(nv_prom_writer *w, const char *owner);
void prom_writer_clear_meta(nv_prom_writer *w);

/* Bounded printf-style append: the text is cut at capacity - 1 and stays NUL-terminated. */
void prom_append(nv_prom_writer *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void prom_append_char(nv_prom_writer *w, char c);
/* A label value with newline, double quote and backslash escaped. */
void prom_append_label_value(nv_prom_writer *w, const char *value);
bool prom_metric_name_ok(const char *name);
