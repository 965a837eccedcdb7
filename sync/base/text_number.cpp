// text_number.cpp - decimal text to a number, without the C library's
// locale-dependent classification, and the bounded text copy.
#include "text_number.h"

#include <cstring>

int32_t decimalToInt(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // The magnitude, held at 2^31 - 1 (2^31 when negative) once it would pass it;
  // 32-bit arithmetic only, and no division (none in hardware on ARMv7-A).
  const uint32_t lastDigit = negative ? 8 : 7;
  uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint32_t d = uint32_t(*p - '0');
    if (v > 214748364u || (v == 214748364u && d > lastDigit)) {
      v = 2147483640u + lastDigit;
    } else {
      v = v * 10 + d;
    }
  }
  return negative ? int32_t(0u - v) : int32_t(v);
}

void copyBounded(char *out, size_t cap, const char *src) {
  if (cap == 0) return;
  const size_t len = strnlen(src, cap - 1);
  std::memcpy(out, src, len);
  out[len] = '\0';
}
