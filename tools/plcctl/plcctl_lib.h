// Loading the driver and libplcmgr the way the data-model host does, and
// collecting what the library prints while one of its operations runs.
#pragma once

#include <string>
#include <vector>

namespace plcctl {

struct Loaded {
  void *driver = nullptr;
  void *lib = nullptr;
  std::string lib_path;
};

// Default paths: beside the program, in ../lib.
std::string default_path(const char *file);

// dlopen the driver (RTLD_NOW | RTLD_GLOBAL, so libplcmgr's driver calls bind
// to it) and then libplcmgr. On failure, err holds one line with dlerror().
bool load_libraries(const std::string &driver_path, const std::string &lib_path, Loaded &out,
                    std::string &err);

// An export of libplcmgr, or nullptr when this build of it lacks it.
void *lib_symbol(const Loaded &l, const char *name);

// Standard output of the process goes to a temporary file between begin()
// and end(); end() returns the lines written meanwhile.
class OutputCapture {
 public:
  bool begin();
  std::vector<std::string> end();
  ~OutputCapture();

 private:
  int saved_fd_ = -1;
  void *file_ = nullptr;
};

}  // namespace plcctl
