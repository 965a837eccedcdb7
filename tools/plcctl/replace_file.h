// Writing an output file that the user names, by a temporary file renamed over
// it, so that a reader never sees half of it and nothing planted beside it is
// followed.
#pragma once

#include <string>

namespace plcctl {

// Writes data to path: a temporary file of a unique name, created exclusively
// in the same directory (never an existing path, never through a link), then
// renamed over path (a link at path is replaced, its target left alone). The
// file gets the usual permissions for a new file (0666 less the umask). False
// with *err on failure; no temporary file is left behind.
bool replace_file(const std::string &path, const std::string &data, std::string *err);

}  // namespace plcctl
