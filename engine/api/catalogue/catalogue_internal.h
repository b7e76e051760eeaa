/* The catalogue route's signed cursors and its item renderings. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/pages/service_pages.h"

#define NV_API_CURSOR_TEXT 115u

/* Where a continuation starts: the identity of the page that issued the cursor, and the last item. */
typedef struct nv_api_catalogue_position {
    uint8_t identity[NV_API_CATALOGUE_IDENTITY_BYTES];
    uint32_t id;
    uint8_t origin;
} nv_api_catalogue_position;

/* Draws the process's cursor key once; 0 or EIO. */
int nv_api_cursor_key_init(void);

enum {
    NV_API_CURSOR_OK = 0,
    NV_API_CURSOR_NOT_A_CURSOR, /* wrong length, alphabet or leftover bits */
    NV_API_CURSOR_UNVERIFIABLE, /* no key, no engine instance id, or the MAC failed */
    NV_API_CURSOR_ALTERED,
    NV_API_CURSOR_VERSION,
    NV_API_CURSOR_OTHER_INSTANCE,
    NV_API_CURSOR_POSITION,
};

/* Checks a client's cursor against the key and the engine instance id. */
int nv_api_cursor_check(const char *text, const char *engine_instance, nv_api_catalogue_position *out);
/* Writes 115 characters and a NUL into out; false when no cursor can be made. */
bool nv_api_cursor_issue(const nv_api_catalogue_position *position, const char *engine_instance,
                         char out[NV_API_CURSOR_TEXT + 1]);

enum { NV_API_ITEMS_OVER_ESTIMATE = 1, NV_API_ITEMS_AREA_FULL = 2 };

/* Renders the items of a checked page as one JSON array into area, terminated; 0, or why not:
 * an item's rendering (with its separator) over its estimate, or the area full. */
int nv_api_catalogue_render_items(const nv_api_catalogue_page *page, char *area, size_t size, size_t *length);
