/*
 * Finds library paths relative to the running executable, loads the driver and then the library,
 * and looks up symbols in the latter. Loaded carries the handles from load_libraries to
 * lib_symbol. OutputCapture works separately, pointing the process's standard output at a
 * temporary file until end() or the destructor puts it back.
 */
#include "plcctl_lib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace plcctl {

std::string default_path(const char *file) {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte stays free for it. On failure dir remains ".";
  // /opt/bin/plcctl gives /opt/bin/../lib/.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string dir = ".";
  if (n > 0) {
    buf[n] = 0;
    std::string exe(buf);
    size_t slash = exe.rfind('/');
    dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  }
  return dir + "/../lib/" + file;
}

bool load_libraries(const std::string &driver_path, const std::string &lib_path, Loaded &out,
                    std::string &err) {
  out.driver = dlopen(driver_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!out.driver) {
    const char *e = dlerror();
    err = std::string("cannot load the PLC driver library: ") + (e ? e : driver_path.c_str());
    return false;
  }
  out.lib = dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!out.lib) {
    const char *e = dlerror();
    err = std::string("cannot load libplcmgr: ") + (e ? e : lib_path.c_str());
    return false;
  }
  out.lib_path = lib_path;
  return true;
}

void *lib_symbol(const Loaded &l, const char *name) {
  if (!l.lib) return nullptr;
  // Clears any stale error, so a later dlerror() reports this lookup.
  dlerror();
  return dlsym(l.lib, name);
}

bool OutputCapture::begin() {
  // Text already buffered must reach the real output before the descriptor changes.
  std::fflush(stdout);
  FILE *f = std::tmpfile();
  if (!f) return false;
  saved_fd_ = dup(STDOUT_FILENO);
  if (saved_fd_ < 0 || dup2(fileno(f), STDOUT_FILENO) < 0) {
    if (saved_fd_ >= 0) close(saved_fd_);
    saved_fd_ = -1;
    std::fclose(f);
    return false;
  }
  file_ = f;
  return true;
}

std::vector<std::string> OutputCapture::end() {
  std::vector<std::string> lines;
  if (!file_) return lines;
  // Flush while the descriptor still points at the temporary file, or the tail of the capture
  // would go to the real output.
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  saved_fd_ = -1;
  FILE *f = static_cast<FILE *>(file_);
  file_ = nullptr;
  std::rewind(f);
  std::string cur;
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  // Keeps a last line without a newline: "a\n\nb" gives "a", "" and "b".
  if (any && !cur.empty()) lines.push_back(cur);
  std::fclose(f);
  return lines;
}

OutputCapture::~OutputCapture() {
  if (file_) end();
}

}  // namespace plcctl
