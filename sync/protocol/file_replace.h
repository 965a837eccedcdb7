// file_replace.h - replacing a small published file (the extender list, the
// server status file) so that readers see the old or the new content whole.
#pragma once

#include <cstddef>

// Writes data to a new temporary file beside path (mkstemp: O_EXCL, nothing
// planted at that name is followed), gives it the permissions fopen(path,
// "w") would, and renames it over path: a link planted at path is replaced,
// never written through. 0 done, -1 failed (path unchanged, nothing left).
int replaceFileContents(const char *path, const char *data, size_t len);
