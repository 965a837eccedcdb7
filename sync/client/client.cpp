// client.cpp - the sync client's loop, one pass at a time.

#include "client.h"

#include <syslog.h>
#include <cstring>

#include "composer.h"
#include "config_platform.h"
#include "link.h"
#include "secret_wipe.h"
#include "sync_io.h"
#include "wifi_config_record.h"

namespace {

const uint8_t bcast_address[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Loop messages carry the function name "main", as the program's log
// readers expect.
#define CLI_LOG(level, ...) log_log((level), "main", __LINE__, __VA_ARGS__)

bool fromServer(const ClientState &cs, const uint8_t *from) {
  return !isNoneMac(cs.serMacaddr) && sameMac(from, cs.serMacaddr);
}

// Each state's message repeats about every 5 seconds, kept by the clock
// rather than by the frames that end the waits: two extenders discovering
// at the same time must not wake each other in a storm of broadcasts, and a
// burst of frames (forged answers, broadcasts of others) must not stretch
// the checks by a sleep each. A DISCOVER or REQ goes out at once when the
// state or the server changed, else when 5 s have passed since the last
// message; a CHECK always 5 s after the last message to that server (the
// first one 5 s after the REQ that brought the configuration).
uint32_t sinceLastMessage(const ClientState &cs) {
  return cs.link->io->now() - cs.repeatTime;
}

bool due(const ClientState &cs, const uint8_t *dst) {
  const bool sameServer = sameMac(cs.repeatTo, dst) && cs.repeatState >= 0;
  if (!sameServer) return true;
  if (cs.cli_state != CLI_CHECKING && cs.repeatState != cs.cli_state) return true;
  return sinceLastMessage(cs) >= uint32_t(CLI_WAIT_SEC);  // also when the clock went back
}

// Seconds to wait for frames before the next message is due (1 to 5).
int secondsUntilDue(const ClientState &cs) {
  if (cs.repeatState < 0) return CLI_WAIT_SEC;
  const uint32_t since = sinceLastMessage(cs);
  return since >= uint32_t(CLI_WAIT_SEC) ? CLI_WAIT_SEC : CLI_WAIT_SEC - int(since);
}

bool sendRepeated(ClientState &cs, const uint8_t *dst, unsigned type) {
  cs.repeatState = cs.cli_state;
  memcpy(cs.repeatTo, dst, 6);
  cs.repeatTime = cs.link->io->now();
  if (type == CONFIG_REQ || type == CONFIG_CHECK) cs.awaitingAnswer = true;
  client_send(cs, dst, type);  // plain or secured, as the mode says
  return true;
}

// Sending phase: the message of the current state, when it is due. True
// when one went out.
bool sendStateMessage(ClientState &cs) {
  for (;;) {
    switch (cs.cli_state) {
      case CLI_RESET:
        client_event(cs, CLI_EV_START_OVER);
        return sendRepeated(cs, bcast_address, CONFIG_DISCOVER);
      case CLI_DISCOVERING: {
        if (!due(cs, bcast_address)) return false;
        uint8_t plain[6];
        if (client_take_plain_offer(cs, plain)) {
          // Mixed: only a plain server offered during the round.
          client_event(cs, CLI_EV_OFFER, plain);
          continue;
        }
        return sendRepeated(cs, bcast_address, CONFIG_DISCOVER);
      }
      case CLI_REQUESTING:
        if (isNoneMac(cs.serMacaddr)) {
          client_event(cs, CLI_EV_NO_SERVER);
          continue;
        }
        return due(cs, cs.serMacaddr) && sendRepeated(cs, cs.serMacaddr, CONFIG_REQ);
      case CLI_CHECKING:
        if (isNoneMac(cs.serMacaddr)) {
          client_event(cs, CLI_EV_NO_SERVER);
          continue;
        }
        return due(cs, cs.serMacaddr) && sendRepeated(cs, cs.serMacaddr, CONFIG_CHECK);
      default:
        return false;
    }
  }
}

// An answer from the server followed counts only as the answer to a request
// sent and not answered yet; any other is ignored.
bool takeAnswer(ClientState &cs, const uint8_t *from, const char *name) {
  if (!fromServer(cs, from)) return false;
  if (!cs.awaitingAnswer) {
    CLI_LOG(CMS_LOG_DEBUG, "Ignore %s: no request outstanding.", name);
    return false;
  }
  cs.awaitingAnswer = false;
  return true;
}

}  // namespace

// Every change of cli_state is made here, by what happened.
void client_event(ClientState &cs, CliEvent ev, const uint8_t *from, uint32_t crc,
                  const char *text) {
  switch (ev) {
    case CLI_EV_START_OVER:  // 0 -> 1: the server's data cleared, discovery begins
      removeSerMacFile(cs.serMacFile, cs.serMacLine);
      cs.cli_state = CLI_DISCOVERING;
      memset(cs.serMacaddr, 0, sizeof cs.serMacaddr);
      cs.last_time = 0;
      cs.lease_time = 0;
      cs.awaitingAnswer = false;
      client_secure_forget_server(cs);
      cs.repeatState = -1;  // a fresh start: discover at once
      break;
    case CLI_EV_NO_SERVER:  // 3 or 5 -> 0, handled in the same pass
      cs.cli_state = CLI_RESET;
      break;
    case CLI_EV_OFFER:  // any -> 3: follow the server that offered
      // Requests sent to another server are not answered by this one.
      if (!sameMac(cs.serMacaddr, from)) cs.awaitingAnswer = false;
      // An offer that starts a new request (not a repeated one while
      // requesting) has its CONFIG_REQ sent at once.
      if (cs.cli_state != CLI_REQUESTING) cs.repeatState = -1;
      memcpy(cs.serMacaddr, from, 6);
      cs.cli_state = CLI_REQUESTING;
      syncSyslog(LOG_INFO, "Receive offer.");
      CLI_LOG(CMS_LOG_DEBUG, "Receive CONFIG_OFFER.");
      break;
    case CLI_EV_ACK:  // 3 or 5 -> 5: the configuration applied
      if (!takeAnswer(cs, from, "CONFIG_ACK")) break;
      if (text[0] != '\0') set_wlconf_paramter(text);
      cs.lease_time = CLI_SERVER_LEASE;
      cs.last_time = cs.link->io->now();
      g_config_crc = crc;
      cs.cli_state = CLI_CHECKING;
      syncSyslog(LOG_INFO, "Receive ack.");
      syncSyslog(LOG_INFO, "Congfiguration server MAC: %s", macText(cs.serMacaddr).s);
      CLI_LOG(CMS_LOG_DEBUG, "Receive and congfiguration wireless config success.");
      break;
    case CLI_EV_OK:  // 3 or 5 -> 5 with our CRC, -> 3 with another
      if (!takeAnswer(cs, from, "CONFIG_OK")) break;
      cs.lease_time = CLI_SERVER_LEASE;
      cs.last_time = cs.link->io->now();
      if (crc == g_config_crc) {
        CLI_LOG(CMS_LOG_DEBUG, "Receive CONFIG_OK.");
        cs.cli_state = CLI_CHECKING;
      } else {
        cs.cli_state = CLI_REQUESTING;
        CLI_LOG(CMS_LOG_DEBUG, "Configuration of the server configuration has changed.");
        syncSyslog(LOG_INFO, "Configuration of the server configuration has changed.");
      }
      break;
    case CLI_EV_NOTIFY:  // 5 -> 3 at once, when the server's CRC is not ours
      if (!fromServer(cs, from) || cs.cli_state != CLI_CHECKING || crc == g_config_crc) break;
      if (!client_secure_take_notify(cs)) break;
      // The check outstanding is superseded by the request: its answer is not taken.
      cs.awaitingAnswer = false;
      cs.cli_state = CLI_REQUESTING;
      cs.repeatState = -1;  // sent at the start of the next pass
      CLI_LOG(CMS_LOG_DEBUG, "Receive SEC_NOTIFY: the server's configuration changed.");
      break;
    case CLI_EV_SETTINGS_CHANGED:  // any -> 0: the server may not speak what the mode asks
      memset(cs.serMacaddr, 0, sizeof cs.serMacaddr);
      cs.awaitingAnswer = false;
      cs.cli_state = CLI_RESET;
      CLI_LOG(CMS_LOG_NOTICE, "sync.mode or sync.key changed: discovering anew.");
      break;
    case CLI_EV_LEASE_OVER:  // 3 or 5 -> 0: the server silent past its lease
      syncSyslog(LOG_INFO, "Configuration server is offline.");
      CLI_LOG(CMS_LOG_ERROR, "Configuration server is offline.");
      cs.cli_state = CLI_RESET;
      break;
  }
}

// Receiving phase: a sync frame of a plain type, or the plain counterpart of
// a secured answer.
void client_handle_frame(ClientState &cs, const SyncFrame &f) {
  switch (f.type) {
    case CONFIG_OFFER:
      client_event(cs, CLI_EV_OFFER, f.srcMac);
      break;
    case CONFIG_ACK:
      client_event(cs, CLI_EV_ACK, f.srcMac, f.data_crc, f.msgbuf);
      break;
    case CONFIG_OK:
      client_event(cs, CLI_EV_OK, f.srcMac, f.data_crc);
      break;
    default:
      break;
  }
}

void client_reset(ClientState &cs) {
  const char *file = cs.serMacFile;
  cs = ClientState();
  cs.serMacFile = file;
  g_config_crc = 0;
  // The client's side of the messages and the payload of its checks: this
  // device's identity (CONFIG_CHECK). The client sends no CONFIG_ACK or
  // CONFIG_OK, so it links neither their code nor the snapshot's read, render
  // and CRC.
  setSyncPayloads(SyncPayloads{composeRequest, nullptr, nullptr, load_device_basic_info});
  wifi_apply_reset();
}

void sleep_time(unsigned n) {
  for (unsigned i = 0; i < n; ++i) syncIo().sleepSec(1);
}

void printRecvDataInfo(const SyncFrame &f) {
  // The payload is masked only when the dump would be logged at all.
  if (cmsLog_getLevel() < CMS_LOG_DEBUG) return;
  static char masked[4 * SYNC_PAYLOAD_MAX];
  static char shown[4 * SYNC_PAYLOAD_MAX];
  maskWifiSecrets(f.msgbuf, masked, sizeof masked);
  logSafeCopy(masked, shown, sizeof shown);  // received bytes: printable ASCII only
  log_log(CMS_LOG_DEBUG, __func__, __LINE__, "recvData->ethType = 0x%x", f.ethType);
  log_log(CMS_LOG_DEBUG, __func__, __LINE__, "recvData->type = %u", unsigned(f.type));
  log_log(CMS_LOG_DEBUG, __func__, __LINE__, "recvData->lease_time = %u", f.lease_time);
  log_log(CMS_LOG_DEBUG, __func__, __LINE__, "recvData->length = %u", f.length);
  log_log(CMS_LOG_DEBUG, __func__, __LINE__, "recvData->data_crc = 0x%x", f.data_crc);
  log_log(CMS_LOG_DEBUG, __func__, __LINE__, "recvData->msgbuf = %s", shown);
}

void client_pass(ClientState &cs) {
  SyncIo &io = *cs.link->io;
  if (client_secure_tick(cs)) client_event(cs, CLI_EV_SETTINGS_CHANGED);
  // In strict without a key nothing is sent and nothing followed.
  const bool syncing = client_may_sync(cs);
  // Not syncing, no server is followed: the line of the last one goes (the
  // reset that would remove it runs only when syncing).
  if (!syncing && cs.serMacLine[0] != '\0') removeSerMacFile(cs.serMacFile, cs.serMacLine);
  const bool sent = syncing && sendStateMessage(cs);
  // A secured request still unanswered is sent again when its copy is due.
  int64_t retryMs = syncing ? client_retry_wait_ms(cs, cs.awaitingAnswer) : -1;
  if (retryMs == 0) {
    client_retry_send(cs);
    retryMs = client_retry_wait_ms(cs, cs.awaitingAnswer);
  }

  // Frames are read while the next message is not yet due: a queued frame
  // costs one short pass, never a sleep. The wait ends early for a copy.
  const int waitSec = syncing ? secondsUntilDue(cs) : CLI_WAIT_SEC;
  if (retryMs > 0 && retryMs < int64_t(waitSec) * 1000) {
    cs.frameWasReady = io.waitFrameMs(int(retryMs)) == 1;
  } else {
    cs.frameWasReady = io.waitFrame(waitSec) == 1;
  }
  if (cs.frameWasReady) {
    size_t received = 0;
    SyncFrame &frame = cs.frame;
    // A frame shorter than the header is dropped like a failed receive.
    bool foreign = false;
    if (recvPackage(cs.recvData, &received) == 0 &&
        decodeSyncFrame(cs.recvData, received, &frame)) {
      printMacAddr("DST MAC", frame.dstMac);
      printMacAddr("SRC MAC", frame.srcMac);
      const bool secured = secIsSecuredType(frame.type);
      if (!secured) printRecvDataInfo(frame);  // a secured payload is not shown
      foreign = frame.ethType != SYNC_ETHTYPE;
      if (!foreign && syncing) {
        if (secured) {
          // The decoded header is done with: the plain counterpart replaces it.
          switch (client_secure_frame(cs, cs.recvData, received, &frame)) {
            case SEC_SEEN_ANSWER:
              client_handle_frame(cs, frame);
              break;
            case SEC_SEEN_NOTIFY:
              client_event(cs, CLI_EV_NOTIFY, frame.srcMac, frame.data_crc);
              break;
            case SEC_SEEN_NOTHING:
              break;
          }
        } else if (client_plain_accepted(cs, frame)) {
          client_handle_frame(cs, frame);
        }
      }
    }
    // A CONFIG_ACK carries the keys: once handled, no copy of it is kept.
    wipeSecret(cs.recvData, sizeof cs.recvData);
    wipeSecret(&frame, sizeof frame);
    if (foreign) return;
  }

  uint32_t now = io.now();
  bool known = !isNoneMac(cs.serMacaddr);
  int32_t over = known ? int32_t(cs.last_time + cs.lease_time - now) : 0;
  CLI_LOG(CMS_LOG_DEBUG,
          "Congfiguration server MAC: %s\tlastOnlineTime = %u, leaseTime = %u, overTime = %d",
          macText(cs.serMacaddr).s, cs.last_time, cs.lease_time, over);

  const bool offline = known && cs.last_time != 0 && uint32_t(cs.last_time + cs.lease_time) < now;
  // Published at the end of a pass that sent a message or took a frame, as
  // "send, wait, handle, write" would: the wake-up that only ends the 5 s
  // after an answer has nothing new to show (300 stays until the next
  // check). The overrun lease is shown once before the reset.
  if (sent || cs.frameWasReady || offline)
    writeSerMacToFile(cs.serMacaddr, cs.last_time, cs.lease_time, now, cs.serMacFile,
                      cs.serMacLine);

  if (offline) client_event(cs, CLI_EV_LEASE_OVER);
}
