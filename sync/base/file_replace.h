// file_replace.h - replacing a small published file (the extender list, the
// server status file) so that readers see the old or the new content whole.
#pragma once

#include <cstddef>

// Writes data to a new temporary file beside path (mkstemp: O_EXCL, nothing
// planted at that name is followed), gives it the permissions fopen(path,
// "w") would, and renames it over path: a link planted at path is replaced,
// never written through. 0 done, -1 failed (path unchanged, nothing left).
int replaceFileContents(const char *path, const char *data, size_t len);

// The same, the content produced piece by piece: fill(ctx, buf, cap) puts up
// to cap bytes into buf and returns how many, 0 at the end. A long content
// needs no buffer of its own size.
int replaceFileContentsBy(const char *path, size_t (*fill)(void *ctx, char *buf, size_t cap),
                          void *ctx);
