/* shared_lib_test.c - libcms_local.so as the daemons load it: a C program, linked by the C
 * driver against the library alone. The process maps none of the C++ runtime the stand-in is
 * written with, and a locked change and a flash save through config_platform.h reach the
 * files of a real state directory; a text over its limit is refused and changes nothing. */
#define _GNU_SOURCE
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "config_platform.h"

static int failures;

#define CHECK(cond, ...)                                            \
  do {                                                              \
    if (!(cond)) {                                                  \
      ++failures;                                                   \
      fprintf(stderr, "%s:%d: check failed: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                                 \
      fputc('\n', stderr);                                          \
    }                                                               \
  } while (0)

/* The whole file as a NUL-terminated text; NULL when it cannot be read. */
static char *slurp(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 4096, n = 0, got;
  char *buf = malloc(cap + 1);
  while (buf && (got = fread(buf + n, 1, cap - n, f)) > 0) {
    n += got;
    if (n == cap) {
      char *bigger = realloc(buf, 2 * cap + 1);
      if (!bigger) {
        free(buf);
        buf = NULL;
        break;
      }
      buf = bigger;
      cap *= 2;
    }
  }
  fclose(f);
  if (buf) buf[n] = '\0';
  return buf;
}

static int removeEntry(const char *p, const struct stat *st, int type, struct FTW *ftw) {
  (void)st, (void)type, (void)ftw;
  return remove(p);
}

/* Shared objects the C++ runtime consists of; none may be in the process. */
static void checkNoCxxRuntime(void) {
  char *maps = slurp("/proc/self/maps");
  CHECK(maps != NULL, "cannot read /proc/self/maps");
  if (!maps) return;
  CHECK(strstr(maps, "/libcms_local.so") != NULL, "libcms_local.so is not mapped");
#if defined(__SANITIZE_ADDRESS__)
  /* The sanitizer runtime brings libstdc++, libgcc_s and libm itself. */
  puts("sanitized build: the C++ runtime's absence is not checked");
#else
  static const char *const kRuntime[] = {"/libstdc++.so", "/libgcc_s.so", "/libm.so"};
  for (size_t i = 0; i < sizeof kRuntime / sizeof kRuntime[0]; ++i)
    CHECK(strstr(maps, kRuntime[i]) == NULL, "%s is mapped", kRuntime[i] + 1);
#endif
  free(maps);
}

/* The first Wi-Fi interface, lock held: its SSID set to ssid; the status of cmsObj_set. */
static int setFirstSsid(const char *ssid) {
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = NULL;
  int r = cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj);
  CHECK(r == 0, "no Wi-Fi interface: %d", r);
  if (r != 0) return r;
  cms_wifi_intf_obj *w = obj;
  cmsMem_free(w->ssid);
  w->ssid = cmsMem_strdupFlags(ssid, mdmLibCtx.allocFlags);
  r = cmsObj_set(obj, &path);
  cmsObj_free(&obj);
  CHECK(obj == NULL, "cmsObj_free left the object");
  return r;
}

static void checkChangeAndSave(const char *state) {
  void *handle = NULL;
  CHECK(cmsMsg_initWithFlags(CMS_EID_WLSYN_SERVER, 0, &handle) == 0, "message bus start-up");
  CHECK(cmsMdm_initWithAcc(CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, handle, NULL) == 0,
        "data-model start-up");

  CHECK(cmsLck_acquireLockWithTimeoutTraced("shared_lib_test", CMS_LOCK_TIMEOUT_MS) == 0,
        "lock not taken");
  char tooLong[65];
  memset(tooLong, 's', 64);
  tooLong[64] = '\0';
  CHECK(setFirstSsid(tooLong) == CMS_RET_INVALID_ARGUMENTS, "a 64-character SSID was taken");
  CHECK(setFirstSsid("SharedLibNet") == 0, "SSID not stored");
  CHECK(cmsMgm_saveConfigToFlash() == 0, "flash save failed");
  cmsLck_releaseLockTraced("shared_lib_test");
  cmsMdm_cleanup();
  cmsMsg_cleanup(&handle);

  static const char *const kFiles[] = {"flash.json", "working.json"};
  for (size_t i = 0; i < 2; ++i) {
    char path[4096 + 32];
    snprintf(path, sizeof path, "%s/%s", state, kFiles[i]);
    char *text = slurp(path);
    CHECK(text != NULL, "%s not written", kFiles[i]);
    CHECK(text && strstr(text, "\"SharedLibNet\"") != NULL, "%s lacks the new SSID", kFiles[i]);
    CHECK(text && strstr(text, "ssss") == NULL, "%s holds the refused SSID", kFiles[i]);
    free(text);
  }
}

int main(void) {
  const char *base = getenv("TMPDIR");
  char root[4096];
  snprintf(root, sizeof root, "%s/shared_lib_test.XXXXXX", base && *base ? base : "/tmp");
  if (!mkdtemp(root)) {
    perror("mkdtemp");
    return 1;
  }
  char state[4096 + 8];
  snprintf(state, sizeof state, "%s/state", root);
  setenv("CMS_STATE_DIR", state, 1);

  checkNoCxxRuntime();
  checkChangeAndSave(state);

  nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  printf("shared_lib_test: %s\n", failures ? "FAILED" : "all checks passed");
  return failures ? 1 : 0;
}
