// test_dir.h - a private folder per test for the list file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Makes a fresh directory from an mkdtemp template under TMPDIR, or under /tmp when that is unset
// or empty, and hands out paths inside it. The destructor unlinks the entries names() finds and
// then calls rmdir, which needs an empty directory, so tests should create plain files here and no
// subdirectories.
class TestDir {
 public:
  TestDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wlsyn_server_test.XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TestDir() {
    for (const std::string &n : names()) unlink((path_ + "/" + n).c_str());
    rmdir(path_.c_str());
  }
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
    // lstat does not follow links, so a dangling symlink still counts as existing.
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
