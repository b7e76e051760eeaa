/* The client's header, alone, as a C11 translation unit. */
#include "api/socket/nv_app_api.h"

int nv_app_api_header_is_c(void);

int nv_app_api_header_is_c(void) {
    nv_app_api_conn *conn = NULL;
    return nv_app_api_status(conn) == 0 && nv_app_api_header_count(conn) == 0 && NV_APP_API_END == 1;
}
