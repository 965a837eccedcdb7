// console.h - the programs' few lines on standard output and standard error,
// each written whole with write(2): no stdio streams in the daemons.
#pragma once

#include <cstddef>

// Writes n bytes to fd, again after a short write or a signal. False when the
// descriptor fails.
bool writeAll(int fd, const char *p, size_t n);

// The NUL-ended line (its newline included) to fd.
void consoleLine(int fd, const char *line);

// perror(what): "what: <the reason errno names>\n" on standard error.
void consoleError(const char *what);
