// server_loop.cpp - one pass of wlsyn_server's loop.
#include "server_loop.h"

#include <algorithm>
#include <cstring>

#include "composer.h"
#include "link.h"
#include "secret_wipe.h"
#include "sync_io.h"
#include "sync_log.h"
#include "wifi_config_record.h"

static_assert(WIFI_SNAPSHOT_MAX == SYNC_PAYLOAD_MAX, "a snapshot fills one payload area");

namespace {

// Something is due again after a failed list write, and the secured
// protocol's duties come at whole seconds: one second is the shortest wait.
const uint32_t kMinWaitSec = 1;

void handleCheck(ServerState &s, const SyncFrame &f) {
  SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive CONFIG_CHECK.");
  // The identity is made printable only for a line that is written.
  if (cmsLog_getLevel() >= CMS_LOG_DEBUG) {
    char shown[SYNC_PAYLOAD_MAX + 1];
    logSafeCopy(f.msgbuf, shown, sizeof shown);
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive Msg = %s", shown);
  }
  PlcInfoNode *e = server_record_identity(s, f.msgbuf, f.srcMac);
  house_check(s.house, e, f.srcMac, false, f.data_crc, syncIo().now());
}

// The state whose checks checkAnswerCrc answers (server_init sets it).
ServerState *g_served = nullptr;

// The CRC a CONFIG_OK carries (see server_check_crc).
uint32_t checkAnswerCrc() {
  return g_served != nullptr ? server_check_crc(*g_served) : getWifiConfigCrc();
}

IdentityMemo &memoSlot(ServerState &s, const uint8_t *sender) {
  unsigned h = 0;
  for (int i = 0; i < 6; ++i) h = h * 31 + sender[i];
  return s.idMemo[(h ^ (h >> 4)) % kIdentityMemoSlots];
}

// Fills s.scratch from identity as get_plc_paramter does, from the sender's
// memo when the text is the one it parsed last.
void parseIdentity(ServerState &s, const char *identity, const uint8_t *sender) {
  const size_t len = identity != nullptr ? strnlen(identity, kIdentityMemoText) : 0;
  IdentityMemo &m = memoSlot(s, sender);
  if (len > 0 && len < kIdentityMemoText && m.len == len && std::memcmp(m.sender, sender, 6) == 0 &&
      std::memcmp(m.text, identity, len) == 0) {
    std::memcpy(s.scratch.ip, m.ip, sizeof m.ip);
    std::memcpy(s.scratch.mac, m.mac, sizeof m.mac);
    s.scratch.seen_time = int32_t(syncIo().now());
    return;
  }
  get_plc_paramter(identity, &s.scratch);
  m.len = 0;
  if (len > 0 && len < kIdentityMemoText) {
    std::memcpy(m.sender, sender, 6);
    std::memcpy(m.text, identity, len);
    std::memcpy(m.ip, s.scratch.ip, sizeof m.ip);
    std::memcpy(m.mac, s.scratch.mac, sizeof m.mac);
    m.len = uint8_t(len);
  }
}

// The gateway's mode as the status file names it: -1 until the settings were read.
int server_mode_shown(const ServerState &s) {
  return s.sec.session.readOnce ? int(s.sec.session.mode) : -1;
}

}  // namespace

uint32_t server_check_crc(ServerState &s) {
  // At debug level each answer reads, and logs its snapshot, as before.
  if (cmsLog_getLevel() < CMS_LOG_DEBUG && s.crcRead.valid && linkReceivedBefore(s.crcRead.mark)) {
    return s.crcRead.crc;
  }
  const int64_t mark = linkMark();
  const uint32_t crc = getWifiConfigCrc();
  s.crcRead = CheckCrcRead{true, mark, crc};
  house_gateway_crc(s.house, crc);
  return crc;
}

PlcInfoNode *server_record_identity(ServerState &s, const char *identity, const uint8_t *sender) {
  parseIdentity(s, identity, sender);
  std::memcpy(s.scratch.sender, sender, sizeof s.scratch.sender);
  if (s.scratch.ip[0] == '\0' || s.scratch.mac[0] == '\0') return nullptr;
  const bool wasEmpty = s.chain == nullptr || s.chain->next == nullptr;
  bool listChanged = false;  // a new entry, another IP: the status file shows it too
  PlcInfoNode *e = addPlcInfoToChain(&s.scratch, s.chain, &listChanged);
  if (listChanged) s.listStale = s.house.dirty = true;
  if (e != nullptr && (wasEmpty || uint32_t(e->seen_time) < s.oldestSeen)) {
    s.oldestSeen = uint32_t(e->seen_time);
  }
  return e;
}

PlcInfoNode *server_entry_of(ServerState &s, const uint8_t *sender) {
  const IdentityMemo &m = memoSlot(s, sender);
  if (m.len == 0 || std::memcmp(m.sender, sender, 6) != 0) return nullptr;
  return findPlcInfo(s.chain, m.mac);
}

bool server_init(ServerState &s, const uint8_t ownMac[6], const char *listPath) {
  std::memset(&s, 0, sizeof s);
  s.link = &syncLink();
  std::memcpy(s.ownMac, ownMac, 6);
  // The server's side of the messages and the payloads of its answers: the
  // gateway's snapshot (CONFIG_ACK, CONFIG_OK). The server sends no requests,
  // so neither their code nor the identity source is linked.
  setSyncPayloads(SyncPayloads{composeAnswer, getAllWifiConfig, checkAnswerCrc, nullptr});
  g_served = &s;
  s.listPath = listPath ? listPath : kPlcListFile;
  s.chain = newPlcInfoChain();
  s.listStale = true;               // the first pass writes the (empty) list
  house_init(s.house, s.listPath);  // without memory for it the server runs on without
  // Changes of the settings are learnt from the platform's notice where it
  // gives one (taken before the first read, so that none is missed).
  s.link->noticeFd = cmsMdm_changeNoticeFd();
  s.link->noticed = false;
  return s.chain != nullptr;
}

void server_reset(ServerState &s) {
  server_secure_reset(s);
  if (s.link != nullptr) s.link->noticeFd = -1;
  freePlcInfoChain(s.chain);
  s.chain = nullptr;
  house_free(s.house);
  if (g_served == &s) g_served = nullptr;
}

uint32_t server_wait_seconds(const ServerState &s, uint32_t now) {
  int64_t wait = std::min<int64_t>(kServerMaxWaitSec, server_secure_wait(s, now));
  if (s.listStale) wait = kMinWaitSec;
  wait = std::min<int64_t>(wait, house_wait(s.house, now));
  // Until the first second in which the oldest entry can have run out.
  if (s.chain != nullptr && s.chain->next != nullptr) {
    const int64_t due = int64_t(s.oldestSeen) + get_lease_time() + 1;
    wait = std::min<int64_t>(wait, due - int64_t(now));
  }
  return wait < kMinWaitSec ? kMinWaitSec : uint32_t(wait);
}

ServerPassResult server_pass(ServerState &s) {
  SyncIo &io = *s.link->io;
  ServerPassResult result = PASS_IDLE;
  server_secure_tick(s);
  // A state that turned by time is written before the wait.
  house_flush(s.house, s.chain, io.now(), s.ownMac, server_mode_shown(s));

  if (io.waitFrame(int(server_wait_seconds(s, io.now()))) == 1) {
    size_t received = 0;
    SyncFrame f;
    // A failed receive or a frame shorter than the header counts as no frame.
    if (recvPackage(s.recvData, &received) == 0 && decodeSyncFrame(s.recvData, received, &f)) {
      if (f.ethType != SYNC_ETHTYPE) return PASS_FOREIGN;
      // A request is answered in the mode set now, though the wait was long.
      server_secure_settings(s);
      if (secIsSecuredType(f.type)) {
        result = server_secure_frame(s, s.recvData, received) ? PASS_ANSWERED : PASS_IGNORED;
        f.type = 0;  // handled: none of the plain cases below
      } else if (!server_plain_allowed(s)) {
        if (f.type == CONFIG_DISCOVER || f.type == CONFIG_REQ || f.type == CONFIG_CHECK) {
          house_refused(s.house, f.srcMac, HOUSE_REFUSED_PLAIN, io.now());
        }
        f.type = 0;  // strict: plain requests are not answered
      } else {
        std::memcpy(s.dstMac, f.srcMac, 6);
      }
      switch (f.type) {
        case CONFIG_DISCOVER:
          SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive CONFIG_DISCOVER.");
          sendPackage(s.ownMac, s.dstMac, CONFIG_OFFER);
          result = PASS_ANSWERED;
          break;
        case CONFIG_REQ:
          SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive CONFIG_REQ.");
          sendPackage(s.ownMac, s.dstMac, CONFIG_ACK);
          result = PASS_ANSWERED;
          break;
        case CONFIG_CHECK:
          handleCheck(s, f);
          sendPackage(s.ownMac, s.dstMac, CONFIG_OK);
          result = PASS_ANSWERED;
          break;
        default:
          if (result == PASS_IDLE) result = PASS_IGNORED;
          break;
      }
    }
  }

  // The walk only when the oldest entry can have run out.
  if (s.chain != nullptr && s.chain->next != nullptr &&
      s.oldestSeen + uint32_t(get_lease_time()) < syncIo().now()) {
    if (refreshPlcInfoChain(s.chain, &s.oldestSeen) > 0) s.listStale = s.house.dirty = true;
  }
  // Written when its text changed, and again after a failed write.
  if (s.listStale) s.listStale = !refresh_plc_list_file(s.chain, s.listPath);
  house_flush(s.house, s.chain, io.now(), s.ownMac, server_mode_shown(s));
  return result;
}
