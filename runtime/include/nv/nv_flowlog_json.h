/*
 * JSON renderings of flow-log records, shared by every text back end and the live flow view:
 * the record as one JSON object, the published fields as a list with catalogue names, six
 * groups that present published fields under readable keys, and the classifier and score
 * names as JSON or as compact pairs for delimited text. Every function writes into the
 * caller's buffer and allocates nothing.
 */
#ifndef NV_FLOWLOG_JSON_H
#define NV_FLOWLOG_JSON_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"
#include "nv_flowlog_record.h"

NV_EXTERN_C_BEGIN

#define NV_FLOWLOG_SCHEMA_VERSION 16

/* Group indexes. behavior and analysis take only boolean fields that are true. */
#define NV_FLOWLOG_GROUP_INSPECTION 1
#define NV_FLOWLOG_GROUP_BEHAVIOR 2
#define NV_FLOWLOG_GROUP_ANALYSIS 3
#define NV_FLOWLOG_GROUP_HEURISTICS 4
#define NV_FLOWLOG_GROUP_GEO 5
#define NV_FLOWLOG_GROUP_PROCESS 6
#define NV_FLOWLOG_GROUP_COUNT 6
#define NV_FLOWLOG_GROUP_BYTES 4096

/* The published fields as a JSON list; its length, or -1 with out empty. */
NV_API int nv_flowlog_record_named_fields_json(const nv_flowlog_record *record, char *out, size_t size);

/* One group (index 1 to 6) as a JSON object, at least "{}"; its length, or -1 with out empty
 * for a bad index, a null record or out, or a size below 3. A member that does not fit is
 * left out with everything after it. */
NV_API int nv_flowlog_record_group_json(const nv_flowlog_record *record, int index, char *out, size_t size);

/* All six groups in index order into six consecutive buffers of NV_FLOWLOG_GROUP_BYTES;
 * lengths[i] receives each result. Returns 0 (-1 for null arguments). */
NV_API int nv_flowlog_record_groups_json(const nv_flowlog_record *record, char *out, int lengths[6]);

NV_API int nv_flowlog_record_inspection_json(const nv_flowlog_record *record, char *out, size_t size);
NV_API int nv_flowlog_record_behavior_json(const nv_flowlog_record *record, char *out, size_t size);
NV_API int nv_flowlog_record_analysis_json(const nv_flowlog_record *record, char *out, size_t size);
NV_API int nv_flowlog_record_heuristics_json(const nv_flowlog_record *record, char *out, size_t size);

/* Classifier and score names of a names block as JSON ("null" for unresolved classifiers);
 * length, or -1 with out empty. */
NV_API int nv_backend_classifiers_json(const nv_flowlog_names *names, char *out, size_t size);
NV_API int nv_backend_scores_json(const nv_flowlog_names *names, char *out, size_t size);

/* The same as "name=value;..." and "name=rating:term;..." pairs; length (0 for none), or -1
 * with out empty. */
NV_API int nv_backend_classifiers_pairs(const nv_flowlog_names *names, char *out, size_t size);
NV_API int nv_backend_scores_pairs(const nv_flowlog_names *names, char *out, size_t size);

/* The record's compact JSON object as the JSON-lines back end writes it, line feed included;
 * its length; -22 for a null argument or a size of 1 or less; -28 with buf empty when the
 * text and its terminator do not fit; another negative error when no memory stream can be
 * opened on buf. */
NV_API int nv_backend_format_json(const nv_flowlog_record *record, const nv_flowlog_names *names, char *buf,
                                  size_t size);

NV_EXTERN_C_END

#endif
