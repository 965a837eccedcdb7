// text_number.h - decimal text to a number, as the settings and options hold it.
#pragma once

#include <cstdint>

// Leading white space (space, \t, \n, \v, \f, \r), an optional sign, then
// decimal digits up to the first other character; 0 when there is no digit
// (and for nullptr). Values beyond int32_t are clamped to INT32_MIN/INT32_MAX.
int32_t decimalToInt(const char *text);
