/* Our Parquet reader and writer kit: flat tables of typed columns, PLAIN data pages with
 * RLE/bit-packed definition levels, zstd or no compression, key/value metadata.
 *
 * Anything outside that set (dictionary pages, other codecs, newer page formats, nested or
 * repeated columns, encrypted files) is refused with CARQUET_ERROR_UNSUPPORTED and a message,
 * so an unsupported file is reported unreadable rather than read wrongly.
 *
 * Results: 0 or a count on success, a negative carquet_status on failure; pointers are null
 * on failure. Every object is used by one thread at a time. */
#ifndef NV_PARQUET_KIT_H
#define NV_PARQUET_KIT_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum carquet_status {
    CARQUET_OK = 0,
    CARQUET_ERROR_INVALID_ARGUMENT = -1,
    CARQUET_ERROR_OUT_OF_MEMORY = -2,
    CARQUET_ERROR_IO = -3,
    CARQUET_ERROR_CORRUPT = -4,
    CARQUET_ERROR_UNSUPPORTED = -5,
    CARQUET_ERROR_STATE = -6,
    CARQUET_ERROR_COMPRESSION = -7
} carquet_status;

/* Physical types, numbered as in the file format. */
typedef enum carquet_physical_type {
    CARQUET_TYPE_BOOLEAN = 0,
    CARQUET_TYPE_INT32 = 1,
    CARQUET_TYPE_INT64 = 2,
    CARQUET_TYPE_INT96 = 3,
    CARQUET_TYPE_FLOAT = 4,
    CARQUET_TYPE_DOUBLE = 5,
    CARQUET_TYPE_BYTE_ARRAY = 6,
    CARQUET_TYPE_FIXED_LEN_BYTE_ARRAY = 7
} carquet_physical_type;

typedef enum carquet_logical_type {
    CARQUET_LOGICAL_NONE = 0,
    CARQUET_LOGICAL_STRING = 1,           /* BYTE_ARRAY, UTF-8 text */
    CARQUET_LOGICAL_JSON = 2,             /* BYTE_ARRAY, JSON text */
    CARQUET_LOGICAL_TIMESTAMP_MILLIS = 3, /* INT64, milliseconds, adjusted to UTC */
    CARQUET_LOGICAL_UINT64 = 4,           /* INT64, INTEGER(64 bits, unsigned) */
    CARQUET_LOGICAL_OTHER = 99            /* read only: an annotation this kit does not name */
} carquet_logical_type;

typedef enum carquet_repetition {
    CARQUET_REQUIRED = 0,
    CARQUET_OPTIONAL = 1,
    CARQUET_REPEATED = 2 /* reported by the reader's schema only; never read or written */
} carquet_repetition;

typedef enum carquet_compression {
    CARQUET_COMPRESSION_UNCOMPRESSED = 0,
    CARQUET_COMPRESSION_ZSTD = 6
} carquet_compression;

/* The parent of every column: tables are flat. */
#define CARQUET_SCHEMA_ROOT (-1)

typedef struct carquet_byte_array {
    const uint8_t *data;
    int32_t length;
} carquet_byte_array;

typedef struct carquet_error {
    int32_t status;     /* a carquet_status */
    char message[256];  /* empty when status is CARQUET_OK */
} carquet_error;

/* ---- schema ---- */
typedef struct carquet_schema carquet_schema;

carquet_schema *carquet_schema_create(carquet_error *error);
void carquet_schema_free(carquet_schema *schema);
/* Adds a top-level column; returns its index or a negative status. type_length must be 0
 * and parent CARQUET_SCHEMA_ROOT. The logical type must fit the physical type. */
int32_t carquet_schema_add_column(carquet_schema *schema, const char *name,
                                  carquet_physical_type type, carquet_logical_type logical,
                                  carquet_repetition repetition, int32_t type_length,
                                  int32_t parent);
int32_t carquet_schema_num_columns(const carquet_schema *schema);
/* Index of the first column with this name, or -1. */
int32_t carquet_schema_find_column(const carquet_schema *schema, const char *name);
/* Column accessors: null / -1 for an index out of range. */
const char *carquet_schema_column_name(const carquet_schema *schema, int32_t column);
int32_t carquet_schema_column_type(const carquet_schema *schema, int32_t column);
int32_t carquet_schema_column_logical_type(const carquet_schema *schema, int32_t column);
int32_t carquet_schema_column_repetition(const carquet_schema *schema, int32_t column);
int32_t carquet_schema_max_definition_level(const carquet_schema *schema, int32_t column);
int32_t carquet_schema_max_repetition_level(const carquet_schema *schema, int32_t column);

/* ---- writer ---- */
typedef struct carquet_writer_options {
    int32_t compression;       /* carquet_compression */
    int32_t compression_level; /* zstd level; 0 means zstd's default */
    int32_t background_io;     /* must be 0: writes happen on the calling thread */
    int64_t row_group_size;    /* most rows in one row group; 0: one per explicit boundary */
    int64_t page_size;         /* target bytes of values in one data page */
} carquet_writer_options;

typedef struct carquet_writer carquet_writer;

void carquet_writer_options_init(carquet_writer_options *options);
/* Writes to a stream positioned at its start, which stays the caller's to close.
 * The schema is copied. options may be null for the defaults. */
carquet_writer *carquet_writer_create(FILE *stream, const carquet_schema *schema,
                                      const carquet_writer_options *options, carquet_error *error);
/* Writes to a new file at path (replaced if present); abort removes it. */
carquet_writer *carquet_writer_create_file(const char *path, const carquet_schema *schema,
                                           const carquet_writer_options *options,
                                           carquet_error *error);
/* Appends num_levels rows to a column of the current row group. For an optional column
 * def_levels holds one level per row (1 present, 0 null) and values only the present ones;
 * for a required column def_levels is null and values holds num_levels values. values points
 * to int32_t, int64_t, float, double or carquet_byte_array by the column's physical type. */
int32_t carquet_writer_write_batch(carquet_writer *writer, int32_t column, const void *values,
                                   int64_t num_levels, const int16_t *def_levels,
                                   const int16_t *rep_levels);
/* Ends the current row group (every column must hold the same number of rows). */
int32_t carquet_writer_new_row_group(carquet_writer *writer);
int32_t carquet_writer_add_metadata(carquet_writer *writer, const char *key, const char *value);
/* Ends the last row group, writes the footer and frees the writer, also on failure. */
int32_t carquet_writer_close(carquet_writer *writer);
/* Frees the writer without finishing the file; a file it created is removed. */
void carquet_writer_abort(carquet_writer *writer);
/* The message of the writer's last failure (empty when none). */
const char *carquet_writer_last_error(const carquet_writer *writer);

/* ---- reader ---- */
typedef struct carquet_reader_options {
    int64_t max_footer_size; /* largest footer accepted, bytes */
    int64_t max_page_size;   /* largest page accepted, compressed or not, bytes */
} carquet_reader_options;

typedef struct carquet_reader carquet_reader;
typedef struct carquet_column_reader carquet_column_reader;

typedef struct carquet_row_group_metadata {
    int64_t num_rows;
    int64_t total_byte_size;
    int64_t total_compressed_size;
    int32_t num_columns;
} carquet_row_group_metadata;

void carquet_reader_options_init(carquet_reader_options *options);
carquet_reader *carquet_reader_open_file(const char *path, const carquet_reader_options *options,
                                         carquet_error *error);
/* Reads through a seekable stream, which stays the caller's to close after the reader. */
carquet_reader *carquet_reader_open_stream(FILE *stream, const carquet_reader_options *options,
                                           carquet_error *error);
void carquet_reader_close(carquet_reader *reader);
const carquet_schema *carquet_reader_schema(const carquet_reader *reader);
int64_t carquet_reader_num_rows(const carquet_reader *reader);
int32_t carquet_reader_num_row_groups(const carquet_reader *reader);
int32_t carquet_reader_row_group_metadata(const carquet_reader *reader, int32_t row_group,
                                          carquet_row_group_metadata *out);
int32_t carquet_reader_num_metadata(const carquet_reader *reader);
/* The i-th key/value pair; *value is null when the pair has no value. */
int32_t carquet_reader_metadata(const carquet_reader *reader, int32_t index, const char **key,
                                const char **value);
/* The value of the first pair with this key, or null. */
const char *carquet_reader_find_metadata(const carquet_reader *reader, const char *key);

/* Reads one column of one row group (projection: only that column chunk is read). */
carquet_column_reader *carquet_reader_get_column(carquet_reader *reader, int32_t row_group,
                                                 int32_t column, carquet_error *error);
/* Reads up to max_levels rows. Returns the rows read (0 at the end) or a negative status.
 * values receives the present values packed together and *values_read their count;
 * def_levels (required for optional columns) one level per row. A batch ends at a page
 * boundary; byte arrays point into the reader and stay valid until its next call. */
int64_t carquet_column_read_batch(carquet_column_reader *column, void *values,
                                  int64_t max_levels, int16_t *def_levels, int16_t *rep_levels,
                                  int64_t *values_read);
const char *carquet_column_reader_last_error(const carquet_column_reader *column);
void carquet_column_reader_free(carquet_column_reader *column);

const char *carquet_status_name(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
