/* The header checks every NVLR answer passes before its payload is read. */
#pragma once

#include <cstddef>
#include <cstdint>

/* 0 with *status set (nonzero: the page carries nothing else), or -EBADMSG. */
int live_answer_header(const uint8_t *answer, size_t length, int32_t result, uint8_t operation, uint8_t *status);
