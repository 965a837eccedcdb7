// real_hostapd.h - Debian's hostapd run by a test: with driver=none it needs
// no radio, checks its whole configuration and answers its control
// interface. The test's own client of that interface (UNIX datagrams).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

class RealHostapd {
 public:
  static constexpr const char *kPath = "/usr/sbin/hostapd";
  static bool available() { return access(kPath, X_OK) == 0; }

  ~RealHostapd() { stop(); }

  // `hostapd -g <global> -f <log>`: no interface until one is added.
  bool startGlobal(const std::string &global, const std::string &log) {
    global_ = global;
    if (!spawn({"-g", global, "-f", log})) return false;
    return waitFor([&] { return request(global, "PING") == "PONG\n"; });
  }

  // `hostapd -f <log> <conf>`: true once the interface whose control socket
  // is ctrlSock reports state=ENABLED; false when hostapd refused the file.
  bool startOn(const std::string &conf, const std::string &log, const std::string &ctrlSock) {
    if (!spawn({"-f", log, conf})) return false;
    return waitFor([&] { return status(ctrlSock)["state"] == "ENABLED"; });
  }

  bool running() {
    if (pid_ <= 0) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  // One request; "" when no reply came.
  static std::string request(const std::string &sock, const std::string &cmd) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_un me = {};
    me.sun_family = AF_UNIX;
    bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof(sa_family_t));  // an abstract name
    sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    std::string out;
    if (sock.size() < sizeof to.sun_path) {
      std::memcpy(to.sun_path, sock.c_str(), sock.size() + 1);
      if (sendto(fd, cmd.data(), cmd.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >=
          0) {
        pollfd p = {fd, POLLIN, 0};
        char buf[8192];
        ssize_t n = poll(&p, 1, 3000) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
        if (n > 0) out.assign(buf, size_t(n));
      }
    }
    close(fd);
    return out;
  }

  // "key=value" lines of STATUS or GET_CONFIG.
  static std::map<std::string, std::string> pairs(const std::string &text) {
    std::map<std::string, std::string> m;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(at, nl - at);
      size_t eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
      at = nl + 1;
    }
    return m;
  }
  static std::map<std::string, std::string> status(const std::string &sock) {
    return pairs(request(sock, "STATUS"));
  }
  static std::map<std::string, std::string> config(const std::string &sock) {
    return pairs(request(sock, "GET_CONFIG"));
  }

 private:
  bool spawn(std::initializer_list<std::string> args) {
    stop();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const char *argv[8] = {kPath};
      int i = 1;
      for (const std::string &a : args) argv[i++] = a.c_str();
      argv[i] = nullptr;
      execv(kPath, const_cast<char *const *>(argv));
      _exit(127);
    }
    return true;
  }

  template <typename F>
  bool waitFor(F ready) {
    for (int i = 0; i < 300; ++i) {
      if (ready()) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  pid_t pid_ = -1;
  std::string global_;
};
