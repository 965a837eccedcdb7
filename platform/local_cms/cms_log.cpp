// cms_log.cpp - log of the local platform: syslog under the program's name,
// copied to standard error when that is a terminal or CMS_LOG_STDERR=1.
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cms_session.h"
#include "config_platform.h"

namespace {

// Sends messages to syslog, with the level threshold applied in log_log alone: syncSyslog passes
// everything on. The platform's own failures come in through platformError, which logs them at
// error level, the threshold set at start-up. Level and identity are shared by the whole process.
int g_threshold = CMS_LOG_ERROR;
char g_ident[64];  // openlog keeps the pointer

}  // namespace

extern "C" {

void cmsLog_initWithName(int eid, const char *name) {
  (void)eid;
  const char *base = name ? std::strrchr(name, '/') : nullptr;
  // "/usr/bin/dmctl" logs as "dmctl", and a null name as "cms".
  std::snprintf(g_ident, sizeof g_ident, "%s", base ? base + 1 : (name ? name : "cms"));
  const char *env = std::getenv("CMS_LOG_STDERR");
  int opts = LOG_PID;
  if (isatty(STDERR_FILENO) || (env && std::strcmp(env, "1") == 0)) opts |= LOG_PERROR;
  openlog(g_ident, opts, LOG_DAEMON);
  g_threshold = CMS_LOG_ERROR;
}

void cmsLog_setLevel(int level) {
  g_threshold = level;
}

int cmsLog_getLevel(void) {
  return g_threshold;
}

void cmsLog_cleanup(void) {
  closelog();
}

void syncSyslog(int priority, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsyslog(priority, fmt ? fmt : "", ap);
  va_end(ap);
}

void log_log(int level, const char *func, int line, const char *fmt, ...) {
  if (level > g_threshold) return;
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt ? fmt : "", ap);
  va_end(ap);
  // Syslog priorities run from 0 to 7, so a level of -2 is sent as LOG_EMERG and 9 as LOG_DEBUG.
  int prio = level < LOG_EMERG ? LOG_EMERG : (level > LOG_DEBUG ? LOG_DEBUG : level);
  syslog(prio, "%s:%d: %s", func ? func : "?", line, msg);
}

}  // extern "C"

namespace cmslocal {

void platformError(const char *func, int line, const std::string &msg) {
  // The fixed "%s" keeps a percent sign in msg, for instance from a path, from being read as a
  // format.
  log_log(CMS_LOG_ERROR, func, line, "%s", msg.c_str());
}

}  // namespace cmslocal
