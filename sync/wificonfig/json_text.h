// json_text.h - JSON text written as cJSON prints it unformatted, without
// building a tree: the snapshot and the device identity are flat objects of
// strings.
#pragma once

#include <cstddef>

// text (up to its NUL, at most max bytes) as a JSON string value, quoted and
// escaped as cJSON prints it: the quote, the backslash, backspace, form feed,
// newline, return and tab by their short escapes, the other control
// characters as u00xx escapes, every other byte as it is, and a NUL. out holds
// 6 * max + 3 bytes. Returns the length.
size_t putJsonString(char *out, const char *text, size_t max);
