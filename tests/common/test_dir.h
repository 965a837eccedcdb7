// test_dir.h - the unit tests' one temporary folder: a private folder per
// test under $TMPDIR (else /tmp), removed with everything in it at the end.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Makes a uniquely named folder on construction and deletes its whole tree on destruction, so a
// test's files last as long as the object. If creation fails, path_ stays empty and the destructor
// does nothing, so check ok() before using file() or names().
class TestDir {
 public:
  explicit TestDir(const char *prefix = "wlsyn_test") {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp writes the chosen name over the X's, hence the writable, NUL-terminated copy in buf.
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TestDir() {
    if (path_.empty()) return;
    // FTW_DEPTH visits contents before their folder, which remove() needs empty; FTW_PHYS keeps
    // symbolic links from being followed out of the tree.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TestDir(const TestDir &) = delete;
  TestDir &operator=(const TestDir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(path_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }
  static bool exists(const std::string &p) {
    struct stat st;
    // lstat does not follow links, so a dangling link still exists.
    return lstat(p.c_str(), &st) == 0;
  }
  static std::string read(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const std::string &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  std::string path_;
};
