// dmctl - read and change the device's data model from the shell.
//
// Exit status: 0 done; 1 bad usage, path or value, or the model could not be
// read or written (one line on standard error says why); 2 the data-model
// lock was not obtained.
#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cms_local.h"
#include "cms_pairing.h"
#include "dm_path.h"

namespace {

using cmslocal::Model;

// Usage errors also end with kRefused, because usage goes through refuse.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kNoLock = 2;

const char kUsage[] =
    "usage: dmctl [--state-dir DIR] COMMAND\n"
    "  export [--flash] [--secrets]   print the model as JSON (secrets masked)\n"
    "  import FILE|-                  replace the working model (a masked secret keeps\n"
    "                                 the one the device holds)\n"
    "  get PATH [--secrets]           print one value\n"
    "  set PATH=VALUE... [--save]     change values (secrets: PATH=- reads the value from stdin)\n"
    "  save                           write the working model to flash\n"
    "  genkey [--save]                print a new random sync key; --save stores it as\n"
    "                                 sync.key (working model and flash) and prints nothing\n"
    "  pair [--gateway] [--status]    press \"pair\": starts wlsyn_pair (--gateway on the\n"
    "                                 gateway), which pairs with a device pressed within\n"
    "                                 120 s; --status prints how the pairing stands\n"
    "  lock --hold SECONDS            hold the data-model lock\n"
    "paths: radio.setting radio.band radio.N.setting radio.N.band (N from 0)\n"
    "       sync.enable sync.mask sync.mode sync.key plc.N.macAddress\n"
    "       wifi.NAME.FIELD wifi.NAME.keys1.N wifi.NAME.keys0.N\n"
    "sync.enable is stored but read by neither wlsyn_server nor wlsyn_client (as on\n"
    "the device); to stop an extender applying settings, set a negative sync.mask\n"
    "(e.g. sync.mask=-1).\n";

// Returns the exit status, so a command can report and leave in one return statement.
int refuse(const std::string &why) {
  std::fprintf(stderr, "dmctl: %s\n", why.c_str());
  return kRefused;
}

int usage(const std::string &why) {
  return refuse(why + " (dmctl --help for usage)");
}

// Holds the data-model lock for one command; released on every path.
class Locked {
 public:
  // Only the pointer is kept for the later release, so who must outlive the object; the callers
  // pass string literals. A failed attempt does not throw, so each command has to test ok() before
  // it touches the model.
  explicit Locked(const char *who) : who_(who) {
    status_ = cmsLck_acquireLockWithTimeoutTraced(who, CMS_LOCK_TIMEOUT_MS);
  }
  ~Locked() {
    if (status_ == CMS_RET_SUCCESS) cmsLck_releaseLockTraced(who_);
  }
  bool ok() const { return status_ == CMS_RET_SUCCESS; }
  // The holder line is left out when lockHolderText has nothing to tell. The destructor releases
  // nothing after this, since the lock was never obtained.
  int fail() const {
    std::fprintf(stderr, "failed to get lock, ret=%d\n", status_);
    std::string who = cmslocal::lockHolderText();
    if (!who.empty()) std::fprintf(stderr, "dmctl: lock held by %s\n", who.c_str());
    return kNoLock;
  }

 private:
  const char *who_;
  int status_;
};

// The size is tested after each block, so out can pass the limit by at most one buffer before the
// input is refused. Input of exactly kMaxModelBytes is accepted. The ferror test tells a read
// error from a normal end of input, as fread returns 0 for both.
bool readAll(FILE *f, std::string *out) {
  char buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    if (out->size() > cmslocal::kMaxModelBytes) return false;
  }
  return !std::ferror(f);
}

// The state directory must be usable before the lock is tried, so that a
// bad directory is a refusal and not a lock failure.
bool stateReady(std::string *err) {
  return cmslocal::openState(err);
}

int cmdExport(bool flash, bool secrets) {
  std::string err, text;
  if (!stateReady(&err)) return refuse(err);
  {
    Locked lock("dmctl_export");
    if (!lock.ok()) return lock.fail();
    Model fromFlash;
    const Model *m = nullptr;
    if (flash) {
      if (cmslocal::readFlashModel(&fromFlash, &err)) m = &fromFlash;
    } else {
      m = cmslocal::workingModel(&err);
    }
    if (!m) return refuse(err);
    text = cmslocal::modelToJson(*m, !secrets);
    cmslocal::wipeModelSecrets(fromFlash);
  }
  // Written with the lock released: a reader that is slow or gone (a full
  // pipe) must not hold up the programs that wait for the lock.
  std::fputs(text.c_str(), stdout);
  const bool written = std::fflush(stdout) == 0;
  cmslocal::wipeText(text);
  return written ? kDone : refuse("cannot write standard output");
}

int cmdImport(const std::string &file) {
  std::string text;
  FILE *f = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (!f) return refuse("import: " + file + ": " + std::strerror(errno));
  bool read = readAll(f, &text);
  if (f != stdin) std::fclose(f);
  if (!read) return refuse("import: " + file + ": unreadable or larger than 1 MiB");
  Model m;
  std::string err;
  // A document from a plain export holds the mask where the secrets go.
  if (!cmslocal::exportedModelFromJson(text.c_str(), &m, &err)) return refuse("import: " + err);
  if (!stateReady(&err)) return refuse(err);
  Locked lock("dmctl_import");
  if (!lock.ok()) return lock.fail();
  const Model *current = cmslocal::workingModel(&err);
  if (!current) return refuse("import: " + err);
  if (!cmslocal::keepMaskedSecrets(&m, *current, &err)) return refuse("import: " + err);
  if (cmslocal::replaceWorkingModel(m, &err) != 0 || !cmslocal::writeBackNow(&err))
    return refuse("import: " + err);
  return kDone;
}

int cmdGet(const std::string &path, bool secrets) {
  std::string err;
  if (!stateReady(&err)) return refuse(err);
  Locked lock("dmctl_get");
  if (!lock.ok()) return lock.fail();
  const Model *m = cmslocal::workingModel(&err);
  if (!m) return refuse(err);
  std::string value;
  bool secret = false;
  if (!dmctl::getPath(*m, path, &value, &secret, &err)) return refuse(err);
  // An empty secret is printed as an empty line, so the user can tell a key that is not set from
  // one that is hidden.
  if (secret && !secrets && !value.empty()) value = cmslocal::kSecretMask;
  std::printf("%s\n", value.c_str());
  return kDone;
}

// One line of standard input, without its newline. From a terminal it is
// asked for and not echoed.
bool readSecretLine(const std::string &path, std::string *out) {
  struct termios saved;
  // True only when the current settings were also read, because they are needed to restore the
  // terminal afterwards.
  bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    struct termios quiet = saved;
    // Only echo is turned off; line editing such as backspace keeps working. TCSAFLUSH also drops
    // anything typed before the prompt.
    quiet.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // The prompt goes to standard error, which keeps standard output free for results.
    std::fprintf(stderr, "%s: ", path.c_str());
  }
  out->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') out->push_back(char(c));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  // A bare newline counts as an empty value, which sync.key takes as no key. A last line without a
  // newline is accepted too; only end of input with nothing read is a failure.
  return c == '\n' || !out->empty();
}

// Applies the assignments to the working model under the lock, all or none,
// and saves to flash when asked.
int store(const std::vector<std::pair<std::string, std::string>> &todo, bool save,
          const std::string &cmd, const char *who) {
  std::string err;
  if (!stateReady(&err)) return refuse(err);
  Locked lock(who);
  if (!lock.ok()) return lock.fail();
  const Model *current = cmslocal::workingModel(&err);
  if (!current) return refuse(err);
  Model m = *current;
  bool setsMode = false;
  for (const auto &t : todo) {
    if (!dmctl::setPath(&m, t.first, t.second, &err)) return refuse(cmd + ": " + err);
    setsMode = setsMode || t.first == "sync.mode";
  }
  // strict without a key syncs nothing: say so now rather than leave it to
  // a daemon's log. Emptying the key of a strict device stays possible.
  if (setsMode && m.syncMode == "strict" && m.syncKey.empty())
    return refuse(cmd + ": sync.mode=strict needs a sync.key: set one in the same command " +
                  "(sync.key=- on standard input) or before (dmctl genkey --save)");
  if (cmslocal::replaceWorkingModel(m, &err) != 0 || !cmslocal::writeBackNow(&err))
    return refuse(cmd + ": " + err);
  if (save && cmsMgm_saveConfigToFlash() != CMS_RET_SUCCESS)
    return refuse(cmd + ": the model was changed but could not be saved to flash");
  return kDone;
}

int cmdSet(const std::vector<std::string> &assignments, bool save) {
  // Everything is checked before anything changes.
  std::vector<std::pair<std::string, std::string>> todo;
  for (const std::string &a : assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return usage("set: expected PATH=VALUE");
    std::string path = a.substr(0, eq), value = a.substr(eq + 1);
    if (dmctl::isSecretPath(path)) {
      // A secret on the command line would show in the process list.
      if (value != "-")
        return refuse("set: " + path + ": give secrets as " + path + "=- on standard input");
      if (!readSecretLine(path, &value))
        return refuse("set: " + path + ": no value on standard input");
      // It could not be told from a masked secret in an export taken back.
      if (value == cmslocal::kSecretMask)
        return refuse("set: " + path + ": the mask text is not taken as a secret");
    }
    todo.emplace_back(path, value);
  }
  return store(todo, save, "set", "dmctl_set");
}

// A new random sync key: printed, or stored and saved with --save. It never
// goes through a command line.
int cmdGenkey(bool save) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. It has to run before randombytes_buf.
  if (sodium_init() < 0) return refuse("genkey: no random source");
  unsigned char key[32];
  // Two hex digits for each of the 32 bytes and the terminating zero make 65 characters.
  char hex[2 * sizeof key + 1];
  randombytes_buf(key, sizeof key);
  sodium_bin2hex(hex, sizeof hex, key, sizeof key);
  sodium_memzero(key, sizeof key);
  int rc;
  if (save) {
    std::vector<std::pair<std::string, std::string>> todo = {{"sync.key", hex}};
    // Takes the same way as a typed key, so it passes normaliseSyncKey in setPath before it is
    // stored.
    rc = store(todo, true, "genkey", "dmctl_genkey");
    sodium_memzero(&todo[0].second[0], todo[0].second.size());
  } else {
    std::printf("%s\n", hex);
    rc = std::fflush(stdout) == 0 ? kDone : refuse("cannot write standard output");
  }
  sodium_memzero(hex, sizeof hex);
  return rc;
}

int cmdSave() {
  std::string err;
  if (!stateReady(&err)) return refuse(err);
  Locked lock("dmctl_save");
  if (!lock.ok()) return lock.fail();
  // The model itself is not used here. The call makes sure that one can be read before the flash
  // copy is written.
  if (!cmslocal::workingModel(&err)) return refuse(err);
  return cmsMgm_saveConfigToFlash() == CMS_RET_SUCCESS ? kDone
                                                       : refuse("save: flash copy not written");
}

// Parses its own arguments, because --hold takes a value and takeFlags only knows flags without
// one.
int cmdLock(const std::vector<std::string> &args) {
  int32_t seconds = 0;
  if (args.size() != 2 || args[0] != "--hold" || !dmctl::parseInt32(args[1], &seconds) ||
      seconds < 0)
    return usage("lock: expected --hold SECONDS");
  std::string err;
  if (!stateReady(&err)) return refuse(err);
  Locked lock("dmctl_lock");
  if (!lock.ok()) return lock.fail();
  std::printf("locked\n");
  // Flushed before the wait, so a script reading from a pipe learns at once that the lock is held.
  std::fflush(stdout);
  // sleep returns the seconds left when a signal handler interrupts it, and the loop waits for the
  // rest. With 0 seconds the lock is released straight away, when the function returns.
  for (unsigned left = unsigned(seconds); left > 0;) left = sleep(left);
  return kDone;
}

// The pairing program beside this one (the build's bin/, the device's sbin/).
std::string pairProgram() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  const std::string self(buf, size_t(n));
  return self.substr(0, self.rfind('/') + 1) + "wlsyn_pair";
}

// Starts wlsyn_pair for the role, detached (a session of its own, not a
// child of this process), its output appended to the log in the state
// directory. No shell: a fixed argument vector. False with the reason when
// it could not be started (the exec's error comes back through a pipe).
bool startPair(bool gateway, std::string *err) {
  const std::string program = pairProgram();
  const std::string log = cmslocal::stateDirPath() + "/" + cmslocal::kPairLogFile;
  if (program.empty()) {
    *err = "cannot find this program's folder";
    return false;
  }
  char *const argv[] = {const_cast<char *>(program.c_str()),
                        const_cast<char *>(gateway ? "--gateway" : "--extender"),
                        const_cast<char *>("-v"), const_cast<char *>("1"), nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *err = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::fflush(nullptr);
  const pid_t first = fork();
  if (first == 0) {
    close(report[0]);
    setsid();
    if (fork() != 0) _exit(0);  // the second child is the program; init reaps it
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (in >= 0 && out >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(out, 2) == 2)
      execv(argv[0], argv);
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  const bool forked = first > 0 && waitpid(first, nullptr, 0) == first;
  const ssize_t got = forked ? read(report[0], &e, sizeof e) : 0;
  close(report[0]);
  if (!forked) {
    *err = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (got == ssize_t(sizeof e)) {
    *err = program + ": " + std::strerror(e);
    return false;
  }
  return true;
}

// A press of the pairing button: starts wlsyn_pair, or, when one runs,
// presses again (it starts its window over); or the pairing status it
// published. Needs no lock.
int cmdPair(bool status, bool gateway) {
  std::string err;
  if (status) {
    std::printf("%s\n", cmslocal::pairStatusText().c_str());
    return kDone;
  }
  if (cmslocal::pairRunning()) {
    if (!cmslocal::pressPair(&err)) return refuse("pair: " + err);
    std::printf("pair pressed again: the pairing running starts its 120 s over\n");
    return kDone;
  }
  if (!startPair(gateway, &err)) return refuse("pair: " + err);
  std::printf("pair pressed: press \"pair\" on the other device within 120 s\n");
  return kDone;
}

// Splits args into flags (from `allowed`) and the rest; false on an unknown flag.
bool takeFlags(const std::vector<std::string> &args, const std::vector<std::string> &allowed,
               std::vector<std::string> *flags, std::vector<std::string> *rest, std::string *bad) {
  for (const std::string &a : args) {
    // Only texts longer than "--" count as flags, so "-" stays an argument and "import -" works.
    // Flags may stand before or after the other arguments.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      bool ok = false;
      for (const std::string &f : allowed) ok = ok || a == f;
      if (!ok) {
        *bad = a;
        return false;
      }
      flags->push_back(a);
    } else {
      rest->push_back(a);
    }
  }
  return true;
}

bool has(const std::vector<std::string> &v, const char *s) {
  for (const std::string &x : v)
    if (x == s) return true;
  return false;
}

int run(const std::string &cmd, const std::vector<std::string> &args) {
  if (cmd == "lock") return cmdLock(args);
  std::vector<std::string> flags, rest;
  std::string bad;
  std::vector<std::string> allowed;
  if (cmd == "export")
    allowed = {"--flash", "--secrets"};
  else if (cmd == "get")
    allowed = {"--secrets"};
  else if (cmd == "set" || cmd == "genkey")
    allowed = {"--save"};
  else if (cmd == "pair")
    allowed = {"--status", "--gateway"};
  else if (cmd != "import" && cmd != "save")
    return usage("unknown command \"" + cmd + "\"");
  if (!takeFlags(args, allowed, &flags, &rest, &bad))
    return usage(cmd + ": unknown option \"" + bad + "\"");
  if (cmd == "export") {
    if (!rest.empty()) return usage("export: unexpected argument");
    return cmdExport(has(flags, "--flash"), has(flags, "--secrets"));
  }
  if (cmd == "import") {
    if (rest.size() != 1) return usage("import: expected FILE or -");
    return cmdImport(rest[0]);
  }
  if (cmd == "get") {
    if (rest.size() != 1) return usage("get: expected one PATH");
    return cmdGet(rest[0], has(flags, "--secrets"));
  }
  if (cmd == "set") {
    if (rest.empty()) return usage("set: expected PATH=VALUE");
    return cmdSet(rest, has(flags, "--save"));
  }
  if (cmd == "genkey") {
    if (!rest.empty()) return usage("genkey: unexpected argument");
    return cmdGenkey(has(flags, "--save"));
  }
  if (cmd == "pair") {
    if (!rest.empty()) return usage("pair: unexpected argument");
    return cmdPair(has(flags, "--status"), has(flags, "--gateway"));
  }
  if (!rest.empty()) return usage("save: unexpected argument");
  return cmdSave();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
    std::fputs(kUsage, stdout);
    return kDone;
  }
  // Recognised only in front of the command. The variable is set before run, so it is in place
  // when a command calls openState, and the 1 makes it replace an inherited value.
  if (i < args.size() && args[i] == "--state-dir") {
    if (i + 1 >= args.size() || args[i + 1].empty()) return usage("--state-dir needs a directory");
    setenv("CMS_STATE_DIR", args[i + 1].c_str(), 1);
    i += 2;
  }
  if (i >= args.size()) return usage("no command");
  std::string cmd = args[i];
  // i is the position of the command. For "--state-dir D get P" it is 2, so the command is "get"
  // and its arguments start at position 3.
  return run(cmd, std::vector<std::string>(args.begin() + long(i) + 1, args.end()));
}
