// startup.cpp - the start-up both programs run before their loops.
#include <getopt.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link.h"
#include "sync_io.h"
#include "sync_log.h"
#include "text_number.h"

namespace {
const unsigned kFirstPauseSec = 5;
const unsigned kRetrySec = 2;
const unsigned kFirstPauseMs = kFirstPauseSec * 1000;

// -v N: 0 -> error, 1 -> notice, anything else -> debug.
int levelForVerbosity(int n) {
  if (n == 0) return CMS_LOG_ERROR;
  if (n == 1) return CMS_LOG_NOTICE;
  return CMS_LOG_DEBUG;
}

// Options "ov:m:". 0, or -1 on a bad option (logged).
int parseOptions(int argc, char **argv, SyncStartup *st) {
  optind = 0;  // full re-initialisation of getopt (glibc), also for a second call
  int c;
  while ((c = getopt(argc, argv, "ov:m:")) != -1) {
    switch (c) {
      case 'v':
        cmsLog_setLevel(levelForVerbosity(decimalToInt(optarg)));
        break;
      case 'm':
        st->shmId = decimalToInt(optarg);
        break;
      default:  // -o is accepted by the option string but means nothing
        SYNC_LOG_AS(CMS_LOG_ERROR, "main", "bad arguments, exit");
        return -1;
    }
  }
  return 0;
}
}  // namespace

int sync_startup(int argc, char **argv, int eid, uint32_t accessMask, SyncStartup *st) {
  std::memset(st, 0, sizeof *st);
  st->shmId = -1;
  // Standard output goes to a pipe or a log file: each line is written when
  // it ends, not when the buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  cmsLog_initWithName(eid, (argc > 0 && argv[0]) ? argv[0] : "wlsyn");
  cmsLog_setLevel(CMS_LOG_ERROR);

  if (parseOptions(argc, argv, st) != 0) return -1;

  // Without CAP_NET_RAW the link could never open: refuse now rather than retry for ever.
  if (syncIo().permitted() == 0) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main",
                "no permission to open a raw socket (needs CAP_NET_RAW), exit");
    cmsLog_cleanup();
    return -1;
  }

  int ret = cmsMsg_initWithFlags(eid, 0, &msgHandle);
  if (ret != CMS_RET_SUCCESS) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main", "cmsMsg_init failed, ret=%d", ret);
    cmsLog_cleanup();
    return -1;
  }

  ret = cmsMdm_initWithAcc(eid, accessMask, msgHandle, &st->shmId);
  if (ret != CMS_RET_SUCCESS) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main", "cmsMdm_init failed, ret=%d", ret);
    cmsMsg_cleanup(&msgHandle);
    cmsLog_cleanup();
    return -1;
  }
  return 0;
}

unsigned startPauseMs(const char *text) {
  // Digits only: strtoll alone would take white space and a sign.
  if (!text || *text < '0' || *text > '9') return kFirstPauseMs;
  char *end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(text, &end, 10);  // as decimalToInt: one parser in the daemons
  if (errno != 0 || *end != '\0' || ms >= kFirstPauseMs) return kFirstPauseMs;
  return unsigned(ms);
}

void sync_link_up(SyncStartup *st) {
  SyncIo &io = syncIo();
  const unsigned pauseMs = startPauseMs(std::getenv(kStartPauseVar));
  if (pauseMs == kFirstPauseMs) {
    io.sleepSec(kFirstPauseSec);
  } else {
    // A test's shorter pause, in real time: the seam's sleep counts whole
    // seconds (the unit tests shorten it only to 0).
    struct timeval tv = {time_t(pauseMs / 1000), suseconds_t(pauseMs % 1000 * 1000)};
    select(0, nullptr, nullptr, nullptr, &tv);
  }
  while (io.open() == 0) io.sleepSec(kRetrySec);
  while (io.queryInterface("br0", &st->ifindex, &st->ipaddr, st->ownMac) != 0) {
    io.sleepSec(kRetrySec);
  }
  SyncLink &link = syncLink();
  link.ifindex = st->ifindex;
  link.ipaddr = st->ipaddr;
  std::memcpy(link.ownMac, st->ownMac, sizeof link.ownMac);
}
