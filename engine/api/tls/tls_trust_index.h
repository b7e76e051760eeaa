/* The application-data slot of a TLS context that holds its trust list (made once). */
#pragma once

int nv_api_tls_trust_index(void);
