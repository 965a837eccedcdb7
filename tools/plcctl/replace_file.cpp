/*
 * Writes all data to a hidden temporary file beside the target and renames it into place only
 * after every write and the close succeeded. Failures after creation meet at one exit, which
 * removes the temporary file and reports the saved errno.
 */
#include "replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plcctl {

bool replace_file(const std::string &path, const std::string &data, std::string *err) {
  // The slash stays with dir: "out/a.svg" splits into "out/" and "a.svg". Sharing the directory
  // matters because rename cannot cross filesystems.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *err = "not a file name";
    return false;
  }
  // mkstemp: O_CREAT | O_EXCL with a fresh random name, mode 0600.
  std::string tmpl = dir + "." + base + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *err = std::strerror(errno);
    return false;
  }
  // The umask can be read only by setting it, so it is restored at once. A mask of 022 gives mode
  // 0644.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  // write may accept only part of the data, so continue from done.
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      done += static_cast<size_t>(w);
  }
  // Saved because close and unlink may overwrite errno.
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(name.data());
    *err = std::strerror(e);
  }
  return ok;
}

}  // namespace plcctl
