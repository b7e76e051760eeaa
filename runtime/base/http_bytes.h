#pragma once

/* Byte classes of HTTP/1.1 heads, shared by the engine's server and the app's client: the token
 * characters of methods and field names, and the control bytes a field value may not hold
 * (a tab may stand in one). */

#include <cstring>

inline bool http_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

inline bool http_control_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
