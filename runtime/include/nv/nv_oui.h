/* The IEEE OUI registry: the organisation that owns a MAC address's first three octets. */
#ifndef NV_OUI_H
#define NV_OUI_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* Loads the registry's CSV export; 0 when loaded or when path is null or empty (lookups then
 * find nothing), -1 on any failure with the table left empty. */
NV_API int nv_oui_init(const char *path);
/* The organisation name of mac's OUI, or null. */
NV_API const char *nv_oui_lookup(const uint8_t *mac);
NV_API uint32_t nv_oui_entry_count(void);
NV_API void nv_oui_cleanup(void);

NV_EXTERN_C_END

#endif
