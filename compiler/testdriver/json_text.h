// JSON text for the test driver's dumps.
#pragma once

#include <cstddef>
#include <string>

namespace nrc::testdriver {

// Appends the bytes as a JSON string; bytes at or above 0x80 pass through unchanged.
void json_string(std::string &out, const char *s, size_t n);
// Appends a NUL-terminated text as a JSON string; null gives "".
void json_string(std::string &out, const char *s);

}  // namespace nrc::testdriver
