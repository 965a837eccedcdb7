// json_text.cpp - JSON string values as cJSON prints them.
#include "json_text.h"

// Copies the text in one pass between two quotes, where a byte grows to at most six characters,
// which is what the caller's buffer must allow for.
size_t putJsonString(char *out, const char *text, size_t max) {
  static const char kShort[] = "\"\"\\\\\bb\ff\nn\rr\tt";  // pairs: byte, escape letter
  size_t n = 0;
  out[n++] = '"';
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  // The end is tested before the byte is read, so a text without a NUL in its max bytes is not
  // overrun.
  for (const unsigned char *end = p + max; p != end && *p; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\') {
      out[n++] = char(c);
      continue;
    }
    out[n++] = '\\';
    // Ends on the table's NUL when c has no short escape; c itself is never 0 here.
    const char *e = kShort;
    while (*e && static_cast<unsigned char>(*e) != c) e += 2;
    if (*e) {
      out[n++] = e[1];
    } else {
      out[n++] = 'u';
      out[n++] = '0';
      out[n++] = '0';
      // Byte 0x1b gives the digits 1 and b, so u001b.
      const unsigned lo = c & 0xFu;
      out[n++] = char('0' + (c >> 4));  // a control character: 0 or 1
      out[n++] = char(lo < 10 ? '0' + lo : 'a' + lo - 10);
    }
  }
  out[n++] = '"';
  out[n] = '\0';
  return n;
}
