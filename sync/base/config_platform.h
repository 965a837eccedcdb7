/*
 * config_platform.h - the configuration-management platform as the sync
 * programs see it: log, message bus and data-model start-up, the data-model
 * lock, object access, text memory, flash save and synchronisation settings.
 *
 * A real device implements this header with its own platform library; on a PC
 * platform/local_cms/ implements it, and unit tests link tests/fakes/.
 * Plain C so that any platform adapter can implement it.
 *
 * Status results are ints: 0 success, anything else a failure code.
 */
#ifndef CONFIG_PLATFORM_H
#define CONFIG_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entity ids and access masks handed to the platform at start-up. */
#define CMS_EID_WLSYN_SERVER 5100
#define CMS_EID_WLSYN_CLIENT 5101
#define CMS_EID_WLSYN_PAIR 5102
#define CMS_ACCESS_WLSYN_SERVER 0x0u
#define CMS_ACCESS_WLSYN_CLIENT 0x7fffu
#define CMS_ACCESS_WLSYN_PAIR 0x7fffu

/* Log levels, syslog numbering. */
#define CMS_LOG_ERROR 3
#define CMS_LOG_NOTICE 5
#define CMS_LOG_DEBUG 7

/* Lock timeout every data-model user passes. */
#define CMS_LOCK_TIMEOUT_MS 5000u

/* Object ids. */
enum cms_object_id {
  CMS_OID_RADIO = 49,        /* the radio */
  CMS_OID_WIFI_INTF = 55,    /* a Wi-Fi interface */
  CMS_OID_WEP_KEY_SET1 = 57, /* a WEP key of key set 1, below an interface */
  CMS_OID_WEP_KEY_SET0 = 58, /* a WEP key of key set 0, below an interface */
  CMS_OID_PLC_INTF = 1231    /* the powerline interface */
};

/* Instance path: a depth and up to six instance numbers. All zero starts a
 * walk with cmsObj_getNext / cmsObj_getNextInSubTree. */
#define CMS_INSTANCE_DEPTH_MAX 6
typedef struct cms_instance_path {
  uint8_t depth;
  uint32_t inst[CMS_INSTANCE_DEPTH_MAX];
} cms_instance_path;

#define CMS_INSTANCE_PATH_ZERO \
  {                            \
    0, {                       \
      0, 0, 0, 0, 0, 0         \
    }                          \
  }

/* Every delivered object starts with its object id, so that cmsObj_set and
 * cmsObj_free know what they hold. Text fields are platform memory
 * (cmsMem_strdupFlags / cmsMem_free) and may be NULL (absent text). */
/* Radio r (1, 2, ...) is at instance path depth 2 {1, r}; a walk delivers
 * them in that order. */
typedef struct cms_radio_obj {
  uint32_t oid; /* CMS_OID_RADIO */
  int32_t radioSetting;
  char *band; /* "2.4", "5", "6"; NULL or "" for a radio of no stated band (2.4) */
} cms_radio_obj;

typedef struct cms_wifi_intf_obj {
  uint32_t oid; /* CMS_OID_WIFI_INTF */
  char *name;   /* "wl0", ... */
  int32_t enable;
  char *ssid;
  int32_t hide;
  char *authMode;
  int32_t auth;
  char *wep;
  char *wpaPsk; /* secret */
  char *wpa;
  int32_t keySet;    /* key set in use: 1 or 0; other values select none */
  int32_t keyIndex1; /* key index of key set 1 */
  int32_t keyIndex0; /* key index of key set 0 */
  char *saePassword; /* secret: WPA3 (SAE) password; NULL or "" when the pre-shared key serves */
  int32_t mfp;       /* management-frame protection: 0 off, 1 optional, 2 required */
  int32_t radio;     /* the radio it is on: the last instance number of that radio's path */
} cms_wifi_intf_obj;

typedef struct cms_wep_key_obj {
  uint32_t oid; /* CMS_OID_WEP_KEY_SET1 or CMS_OID_WEP_KEY_SET0 */
  char *key;    /* secret */
} cms_wep_key_obj;

typedef struct cms_plc_intf_obj {
  uint32_t oid; /* CMS_OID_PLC_INTF */
  char *macAddress;
} cms_plc_intf_obj;

/* Library context: the allocation flags for texts stored into objects. */
#define CMS_ALLOC_SHARED_MEM 0x1u
#define CMS_ALLOC_ZEROIZE 0x2u
typedef struct cms_mdm_lib_ctx {
  uint32_t allocFlags;
  int32_t eid;
} cms_mdm_lib_ctx;
extern cms_mdm_lib_ctx mdmLibCtx;

/* ---- log ---- */
void cmsLog_initWithName(int eid, const char *name);
void cmsLog_setLevel(int level);
int cmsLog_getLevel(void);
void cmsLog_cleanup(void);
void log_log(int level, const char *func, int line, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* The protocol milestones the programs write to the system log, printf-style,
 * at a syslog priority (LOG_INFO): the one way their syslog lines go out. */
void syncSyslog(int priority, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- message bus and data model ---- */
int cmsMsg_initWithFlags(int eid, int flags, void **msgHandle);
void cmsMsg_cleanup(void **msgHandle);
int cmsMdm_initWithAcc(int eid, uint32_t accessMask, void *msgHandle, const int *shmId);
void cmsMdm_cleanup(void);

/* ---- change notice ----
 * How a daemon learns that the data model may have changed, by any process,
 * without reading it on a timer. cmsMdm_changeNoticeFd gives a descriptor
 * that polls readable (POLLIN) once a change may have happened; the caller
 * polls it beside its own descriptors and never reads or closes it. -1 when
 * the platform gives none: the caller then looks on a timer. Call it after
 * cmsMdm_initWithAcc, before the first read that the notices are to follow.
 * cmsMdm_changeNoticeTake, when the descriptor polled readable (or at any
 * time), takes what is pending without blocking and without the lock: 1 when
 * the model may have changed since the previous take (or the platform cannot
 * tell), 0 when not. After a 1 the caller reads, under the lock, what it
 * follows; after a take the caller asks cmsMdm_changeNoticeFd again, since a
 * notice that stopped working gives -1 from then on. */
int cmsMdm_changeNoticeFd(void);
int cmsMdm_changeNoticeTake(void);

/* ---- lock ---- */
int cmsLck_acquireLockWithTimeoutTraced(const char *caller, uint32_t timeoutMs);
void cmsLck_releaseLockTraced(const char *caller);
void cmsLck_dumpInfo(void);

/* ---- objects (lock held) ---- */
int cmsObj_get(uint32_t oid, const cms_instance_path *path, uint32_t flags, void **obj);
int cmsObj_getNext(uint32_t oid, cms_instance_path *path, void **obj);
int cmsObj_getNextInSubTree(uint32_t oid, const cms_instance_path *parent, cms_instance_path *path,
                            void **obj);
int cmsObj_set(const void *obj, const cms_instance_path *path);
void cmsObj_free(void **obj);

/* ---- text memory and helpers ---- */
void cmsMem_free(void *p);
char *cmsMem_strdupFlags(const char *s, uint32_t flags);
int cmsUtl_strcmp(const char *a, const char *b); /* NULL counts as "" */
char *cmsUtl_strcpy(char *dst, const char *src);

/* ---- flash and synchronisation settings (lock held) ---- */
int cmsMgm_saveConfigToFlash(void);
/* cfg[0]: enable, cfg[1]: the synchronisation mask. */
int getWlL2SynConfig(int32_t cfg[2]);

/* Secured sync settings: the mode and the household's 32-byte sync key. */
#define CMS_SYNC_MODE_OFF 0    /* the plain protocol only, as deployed peers speak it */
#define CMS_SYNC_MODE_MIXED 1  /* secured with devices that speak it, plain with the others */
#define CMS_SYNC_MODE_STRICT 2 /* secured only: plain frames neither answered nor followed */
#define CMS_SYNC_KEY_LEN 32
typedef struct cms_sync_secure {
  int32_t mode;                  /* CMS_SYNC_MODE_...; callers treat any other value as strict */
  int32_t hasKey;                /* 1 when key holds a key, 0 when none is set */
  uint8_t key[CMS_SYNC_KEY_LEN]; /* secret: callers wipe it after use */
} cms_sync_secure;
/* Fills *out (lock held). On failure *out is zero-filled. */
int getWlL2SynSecConfig(cms_sync_secure *out);
/* Stores mode and key in the working model (lock held); a pairing stores
 * what the gateway sent, then saves to flash. hasKey 0 clears the key. */
int setWlL2SynSecConfig(const cms_sync_secure *in);

/* ---- push-button pairing ---- */
/* 1 when "pair" was pressed again since the last call while wlsyn_pair runs
 * (the press is taken: the next call gives 0 until the next press), 0 when
 * not. A press starts wlsyn_pair; `dmctl pair` on a running one makes this
 * press instead. No lock needed. */
int takeWlL2SynPairPress(void);
/* Makes this process the one pairing run of the device, for as long as it
 * lives: 1, or 0 when another process holds it (or it cannot be had). No
 * lock needed. */
int claimWlL2SynPairRun(void);
/* Publishes the pairing status: one short line of text without a secret
 * ("idle", "waiting (117 s left)", "paired (code 123456)", "aborted (why)")
 * where the device's tools show it. No lock needed. */
int setWlL2SynPairStatus(const char *line);

/* Platform status codes used by the stand-ins (any non-zero is a failure). */
#define CMS_RET_SUCCESS 0
#define CMS_RET_INTERNAL_ERROR 9002
#define CMS_RET_INVALID_ARGUMENTS 9003
#define CMS_RET_NO_MORE_INSTANCES 9800
#define CMS_RET_OBJECT_NOT_FOUND 9801
#define CMS_RET_TIMED_OUT 9804
#define CMS_RET_RESOURCE_EXCEEDED 9805

#ifdef __cplusplus
}
#endif

#endif /* CONFIG_PLATFORM_H */
