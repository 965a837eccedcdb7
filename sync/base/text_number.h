// text_number.h - decimal text to a number, as the settings and options hold
// it, and the bounded copy of a text.
#pragma once

#include <cstddef>
#include <cstdint>

// The number strtol reads in base 10 (leading white space, an optional sign,
// digits up to the first other character; 0 when there is no digit, and for
// nullptr), clamped to INT32_MIN/INT32_MAX.
int32_t decimalToInt(const char *text);

// Copies at most cap - 1 bytes of src and a NUL into out; nothing when cap is 0.
void copyBounded(char *out, size_t cap, const char *src);
