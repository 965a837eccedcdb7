// text_number.cpp - decimal text to a number and the bounded text copy.
#include "text_number.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int32_t decimalToInt(const char *text) {
  if (text == nullptr) return 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

void copyBounded(char *out, size_t cap, const char *src) {
  if (cap == 0) return;
  const size_t len = strnlen(src, cap - 1);
  std::memcpy(out, src, len);
  out[len] = '\0';
}
