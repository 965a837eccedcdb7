// The server's household bookkeeping over the in-memory link and platform:
// what the status file beside the list file says of each extender after plain
// and secured checks, refused frames and silence, its bounds, and when it is
// written.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_link.h"
#include "fake_platform.h"
#include "secure_frame.h"
#include "server_loop.h"
#include "sync_io.h"
#include "test_dir.h"
#include "wifi_config_record.h"
#include "wire_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kGw[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x01};

struct Mac {
  uint8_t b[6];
};
Mac extMac(unsigned i) {
  return Mac{{0x02, 0x00, 0xC0, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}};
}
std::string macText(const Mac &m) {
  char t[18];
  std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m.b[0], m.b[1], m.b[2], m.b[3],
                m.b[4], m.b[5]);
  return t;
}
std::string identity(unsigned i) {
  char t[96];
  std::snprintf(t, sizeof t, R"({"plcIp":"192.168.%u.%u","plcMac":"00:B0:52:10:%02X:%02X"})",
                (i >> 8) & 255, i & 255, (i >> 8) & 255, i & 255);
  return t;
}

uint32_t gatewayCrc() {
  char snap[WIFI_SNAPSHOT_MAX] = {0};
  EXPECT_EQ(getAllWifiConfig(snap), 0);
  return uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(snap), WIFI_SNAPSHOT_MAX));
}

Bytes plainCheck(const Mac &src, uint32_t heldCrc, const std::string &id) {
  return wire::frame(kGw, src.b, 5, heldCrc, id, wire::kLease, 0x2246);
}

SecKeys keysOf(uint8_t keyByte) {
  SecKeys keys{};
  std::vector<uint8_t> k(32, keyByte);
  secDeriveKeys(k.data(), &keys);
  return keys;
}

// serverChallenge: what a SEC_CHECK carries back (zeros when null).
Bytes sealed(uint8_t keyByte, const Mac &src, uint16_t type, const std::string &text = "",
             const uint8_t *serverChallenge = nullptr) {
  SecKeys keys = keysOf(keyByte);
  SecMessage m;
  secWipeMessage(&m);
  m.type = type;
  std::memset(m.challenge, 0x42, sizeof m.challenge);
  if (serverChallenge) std::memcpy(m.serverChallenge, serverChallenge, SEC_CHALLENGE_LEN);
  m.textLen = text.size();
  std::memcpy(m.text, text.data(), text.size());
  uint8_t out[SEC_FRAME_MAX];
  size_t n = 0;
  EXPECT_EQ(secSeal(&keys, src.b, kGw, &m, out, sizeof out, &n), SEC_RES_OK);
  return Bytes(out, out + n);
}

class Household : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    setSyncIo(&link);
    listPath = dir.file("plc_list.txt");
    statusPath = dir.file("plc_household.json");
  }
  void start(int32_t mode = CMS_SYNC_MODE_OFF) {
    fakecms::setSyncMode(mode);
    if (mode != CMS_SYNC_MODE_OFF) fakecms::setSyncKey(std::vector<uint8_t>(32, 0x5e));
    ASSERT_TRUE(server_init(state, kGw, listPath.c_str()));
    server_pass(state);  // settings read, first (empty) file
  }
  void TearDown() override {
    if (json != nullptr) cJSON_Delete(json);
    server_reset(state);
    setSyncIo(nullptr);
  }
  // Each frame in a pass of its own, all in the current second.
  void send(const Bytes &f) {
    link.queue(f);
    server_pass(state);
  }
  // A SEC_CHECK with household key 0x5e that carries back the challenge of
  // the server's last SEC_OK to this extender (none before its first check),
  // as a live client sends it; the answer's challenge is kept for the next.
  void secCheck(const Mac &ex, const std::string &id) {
    uint8_t *challenge = challenges.count(macText(ex)) ? challenges[macText(ex)].data() : nullptr;
    const size_t before = link.sent.size();
    send(sealed(0x5e, ex, SEC_CHECK, id, challenge));
    ASSERT_EQ(link.sent.size(), before + 1) << "a check is answered";
    SecKeys keys = keysOf(0x5e);
    SecMessage ok;
    const Bytes &f = link.sent.back();
    ASSERT_EQ(secOpen(&keys, SEC_ROLE_CLIENT, f.data(), f.size(), &ok, nullptr), SEC_RES_OK);
    auto &c = challenges[macText(ex)];
    std::memcpy(c.data(), ok.serverChallenge, SEC_CHALLENGE_LEN);
  }
  // The next second, a pass without a frame: the file is written.
  void nextSecond(uint32_t seconds = 1) {
    link.clock += seconds - 1;
    link.waitError = 1;  // the wait ends at once, in this second
    ++link.clock;
    server_pass(state);
  }
  // The status file, parsed; the entry of mac (nullptr when absent).
  const cJSON *status() {
    if (json != nullptr) cJSON_Delete(json);
    json = cJSON_Parse(TestDir::read(statusPath).c_str());
    EXPECT_NE(json, nullptr) << TestDir::read(statusPath);
    return json;
  }
  const cJSON *entry(const Mac &m) {
    const cJSON *ext = cJSON_GetObjectItem(status(), "extenders");
    for (const cJSON *e = ext != nullptr ? ext->child : nullptr; e != nullptr; e = e->next) {
      if (macText(m) == cJSON_GetObjectItem(e, "mac")->valuestring) return e;
    }
    return nullptr;
  }
  static std::string text(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItem(o, key);
    return cJSON_IsString(v) ? v->valuestring : cJSON_IsNull(v) ? "null" : "?";
  }
  static double num(const cJSON *o, const char *key) {
    return cJSON_GetObjectItem(o, key)->valuedouble;
  }
  static double refused(const cJSON *o, const char *why) {
    return cJSON_GetObjectItem(cJSON_GetObjectItem(o, "refused"), why)->valuedouble;
  }

  FakeLink link;
  TestDir dir;
  std::string listPath, statusPath;
  ServerState state;
  cJSON *json = nullptr;
  std::map<std::string, std::array<uint8_t, SEC_CHALLENGE_LEN>> challenges;
};

TEST_F(Household, PlainChecksInStepBehindAndOffline) {
  start();
  const uint32_t crc = gatewayCrc();
  const uint32_t t0 = link.clock;
  send(plainCheck(extMac(1), crc, identity(1)));
  send(plainCheck(extMac(2), crc ^ 1, identity(2)));
  send(plainCheck(extMac(3), crc, "not json"));
  nextSecond();
  const std::string list = TestDir::read(listPath);
  EXPECT_EQ(list,
            " 00:B0:52:10:00:01       192.168.0.1\r\n 00:B0:52:10:00:02       192.168.0.2\r\n")
      << "the list file keeps its format";

  struct Row {
    unsigned ext;
    const char *state, *ip, *plcMac;
  };
  EXPECT_EQ(entry(extMac(3)), nullptr) << "a check without an identity records nothing";
  for (const Row &r : {Row{1, "in step", "192.168.0.1", "00:B0:52:10:00:01"},
                       Row{2, "behind", "192.168.0.2", "00:B0:52:10:00:02"}}) {
    const cJSON *e = entry(extMac(r.ext));
    ASSERT_NE(e, nullptr) << r.ext;
    EXPECT_EQ(text(e, "state"), r.state) << r.ext;
    EXPECT_EQ(text(e, "mode"), "plain");
    EXPECT_EQ(text(e, "ip"), r.ip);
    EXPECT_EQ(text(e, "plcMac"), r.plcMac);
    EXPECT_EQ(num(e, "firstCheck"), t0);
    EXPECT_EQ(num(e, "lastCheck"), t0);
  }
  const cJSON *gw = cJSON_GetObjectItem(status(), "gateway");
  char crcText[16];
  std::snprintf(crcText, sizeof crcText, "0x%08X", crc);
  EXPECT_EQ(text(gw, "crc"), crcText);
  EXPECT_EQ(text(gw, "mode"), "off");
  EXPECT_EQ(text(gw, "mac"), "02:00:C0:00:02:01");

  // Extender 1 keeps checking; the others fall silent.
  for (uint32_t s = 0; s < kHouseholdOfflineSec; s += 5) {
    nextSecond(5);
    send(plainCheck(extMac(1), crc, identity(1)));
  }
  nextSecond(2);
  EXPECT_EQ(text(entry(extMac(1)), "state"), "in step");
  EXPECT_EQ(num(entry(extMac(1)), "firstCheck"), t0);
  EXPECT_EQ(text(entry(extMac(2)), "state"), "offline");
}

// In strict, what each refused frame counts as, for its sender and in all.
TEST_F(Household, RefusedFramesByReason) {
  start(CMS_SYNC_MODE_STRICT);
  struct Row {
    const char *why;
    Bytes frame;
  };
  Bytes cut = sealed(0x5e, extMac(13), SEC_DISCOVER);
  cut.resize(40);
  cut[23] = 40;  // length: as many bytes as there are, fewer than a sealed frame needs
  const Row rows[] = {
      {"auth", sealed(0x17, extMac(10), SEC_DISCOVER)},  // another household's key
      {"auth", sealed(0x17, extMac(10), SEC_CHECK, identity(10))},
      {"direction", sealed(0x5e, extMac(11), SEC_OK)},  // an answer sent to the server
      {"plain", wire::frame(kGw, extMac(12).b, 1, 0, "", wire::kLease, 0x2246)},
      {"malformed", cut},
  };
  for (const Row &r : rows) send(r.frame);
  secCheck(extMac(14), identity(14));  // a good one: its first check, then a fresh one
  secCheck(extMac(14), identity(14));
  nextSecond();

  EXPECT_EQ(refused(entry(extMac(10)), "auth"), 2);
  EXPECT_EQ(refused(entry(extMac(11)), "direction"), 1);
  EXPECT_EQ(refused(entry(extMac(12)), "plain"), 1);
  EXPECT_EQ(refused(entry(extMac(13)), "malformed"), 1);
  for (unsigned i : {10u, 11u, 12u, 13u}) {
    EXPECT_EQ(text(entry(extMac(i)), "state"), "refused") << i;
    EXPECT_EQ(text(entry(extMac(i)), "mode"), "null") << i;
  }
  EXPECT_EQ(text(entry(extMac(14)), "mode"), "secured");
  EXPECT_EQ(refused(entry(extMac(14)), "auth"), 0);
  EXPECT_NE(text(entry(extMac(14)), "state"), "refused");
  const cJSON *all = status();
  EXPECT_EQ(refused(all, "auth"), 2);
  EXPECT_EQ(refused(all, "direction"), 1);
  EXPECT_EQ(refused(all, "plain"), 1);
  EXPECT_EQ(refused(all, "malformed"), 1);
  EXPECT_EQ(text(cJSON_GetObjectItem(all, "gateway"), "mode"), "strict");
}

// A secured check carries no CRC: the server knows what the extender holds
// from the answers it sent it. A change on the gateway makes it behind until
// it fetched.
TEST_F(Household, SecuredExtenderFollowsAChange) {
  start(CMS_SYNC_MODE_STRICT);
  const Mac ex = extMac(20);
  send(sealed(0x5e, ex, SEC_REQ));
  secCheck(ex, identity(20));  // the first check carries no challenge: not recorded
  nextSecond();
  EXPECT_EQ(entry(ex), nullptr);
  secCheck(ex, identity(20));
  nextSecond();
  EXPECT_EQ(text(entry(ex), "state"), "in step");
  EXPECT_EQ(text(entry(ex), "plcMac"), "00:B0:52:10:00:14");

  fakecms::model().wifi[0].ssid = std::string("Changed");
  nextSecond();  // the change check reads the new CRC
  EXPECT_EQ(text(entry(ex), "state"), "behind");
  send(sealed(0x5e, ex, SEC_REQ));
  nextSecond();
  EXPECT_EQ(text(entry(ex), "state"), "in step");
  char crcText[16];
  std::snprintf(crcText, sizeof crcText, "0x%08X", gatewayCrc());
  EXPECT_EQ(text(entry(ex), "crc"), crcText);
}

// A server restarted under a checking extender: the check that carries no
// challenge of this server is not recorded, the first fresh one is, and the
// server learns the extender's CRC from the answer to it.
TEST_F(Household, SecuredCheckWithoutFetchIsKnownAtTheSecondFreshCheck) {
  start(CMS_SYNC_MODE_STRICT);
  const Mac ex = extMac(21);
  secCheck(ex, identity(21));
  nextSecond();
  EXPECT_EQ(entry(ex), nullptr);
  nextSecond(4);
  secCheck(ex, identity(21));
  nextSecond();
  EXPECT_EQ(text(entry(ex), "state"), "unknown");
  EXPECT_EQ(text(entry(ex), "crc"), "null");
  nextSecond(4);
  secCheck(ex, identity(21));
  nextSecond();
  EXPECT_EQ(text(entry(ex), "state"), "in step");
}

// Bounded: senders of refused frames from ever new MACs keep at most
// kHouseRefusedMax entries and never push out an extender that checked in;
// every refusal is counted.
TEST_F(Household, BoundedWhateverTheSenders) {
  start(CMS_SYNC_MODE_MIXED);
  const uint32_t crc = gatewayCrc();
  send(plainCheck(extMac(1), crc, identity(1)));
  for (unsigned i = 0; i < 3000; ++i) {
    send(sealed(0x17, extMac(100000 + i), SEC_DISCOVER));
    if (i % 500 == 0) ++link.clock;
  }
  nextSecond();
  const cJSON *all = status();
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(all, "extenders")), int(kHouseRefusedMax) + 1);
  EXPECT_EQ(refused(all, "auth"), 3000);
  EXPECT_EQ(text(entry(extMac(1)), "state"), "in step");
  EXPECT_NE(entry(extMac(100000 + 2999)), nullptr) << "the newest are kept";
  EXPECT_EQ(entry(extMac(100000)), nullptr) << "the oldest made room";

  for (unsigned i = 2; i < kPlcRegistryMax + 100; ++i) {
    send(plainCheck(extMac(i), crc, identity(i)));
  }
  nextSecond();
  all = status();
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(all, "extenders")),
            int(kPlcRegistryMax + kHouseRefusedMax));
  EXPECT_EQ(plcInfoCount(state.chain), kPlcRegistryMax);
  for (unsigned i = 1; i < 20; ++i) EXPECT_NE(entry(extMac(i)), nullptr) << i;
}

// Written when something in it changed, never twice in one second, never when
// nothing changed; entries go with the lease.
TEST_F(Household, WrittenOnChangeAtMostOncePerSecond) {
  start();
  const uint32_t crc = gatewayCrc();
  send(plainCheck(extMac(1), crc, identity(1)));
  ASSERT_TRUE(TestDir::exists(statusPath));
  std::remove(statusPath.c_str());
  send(plainCheck(extMac(2), crc, identity(2)));
  EXPECT_FALSE(TestDir::exists(statusPath)) << "written again in the same second";
  nextSecond();
  ASSERT_TRUE(TestDir::exists(statusPath));
  EXPECT_NE(entry(extMac(2)), nullptr);
  std::remove(statusPath.c_str());
  nextSecond();
  nextSecond();
  EXPECT_FALSE(TestDir::exists(statusPath)) << "nothing changed, nothing written";
  // A check that changes only its times is written within kHouseTimesRefreshSec.
  const uint32_t lastWrite = link.clock - 2;
  send(plainCheck(extMac(1), crc, identity(1)));
  nextSecond();
  EXPECT_FALSE(TestDir::exists(statusPath)) << "only a time changed";
  link.clock = lastWrite + kHouseTimesRefreshSec - 1;
  nextSecond();
  ASSERT_TRUE(TestDir::exists(statusPath));
  EXPECT_EQ(num(entry(extMac(1)), "lastCheck"), lastWrite + 2);
  std::remove(statusPath.c_str());
  send(plainCheck(extMac(1), crc ^ 1, identity(1)));  // now behind: written at once
  nextSecond();
  EXPECT_EQ(text(entry(extMac(1)), "state"), "behind");
  nextSecond(kHouseholdOfflineSec);  // both turn offline: written
  EXPECT_EQ(text(entry(extMac(1)), "state"), "offline");
  nextSecond(uint32_t(get_lease_time()));
  EXPECT_EQ(entry(extMac(1)), nullptr) << "gone with the lease, as from the list";
  EXPECT_EQ(TestDir::read(listPath), "");
}

TEST_F(Household, SwitchedOffWritesNothing) {
  ASSERT_TRUE(server_init(state, kGw, listPath.c_str()));
  state.house.on = false;
  server_pass(state);
  send(plainCheck(extMac(1), gatewayCrc(), identity(1)));
  nextSecond();
  EXPECT_FALSE(TestDir::exists(statusPath));
  EXPECT_EQ(TestDir::read(listPath), " 00:B0:52:10:00:01       192.168.0.1\r\n");
}

// The file byte for byte (docs/household.md): the head, an extender in step,
// one that checked in and had frames refused, one that was only refused.
TEST_F(Household, FileTextByteForByte) {
  start(CMS_SYNC_MODE_STRICT);
  send(sealed(0x5e, extMac(20), SEC_REQ));   // fetches, then checks in
  for (int round = 0; round < 2; ++round) {  // the first checks carry no challenge
    if (round > 0) nextSecond();
    secCheck(extMac(20), identity(20));
    secCheck(extMac(14), identity(14));
  }
  const uint32_t t0 = link.clock;
  send(wire::frame(kGw, extMac(14).b, 1, 0, "", wire::kLease, 0x2246));  // plain: refused
  send(sealed(0x17, extMac(10), SEC_DISCOVER));                          // another key
  nextSecond();
  char crc[11];
  std::snprintf(crc, sizeof crc, "0x%08X", gatewayCrc());
  const std::string t = std::to_string(t0), c = crc;
  const std::string expect =
      R"({"version":1,"written":)" + std::to_string(t0 + 1) +
      R"(,"offlineAfterSeconds":15,"timesRefreshSeconds":10,)"
      R"("gateway":{"mac":"02:00:C0:00:02:01","mode":"strict","crc":")" +
      c +
      R"("},)"
      R"("refused":{"auth":1,"direction":0,"malformed":0,"plain":1},"extenders":[)"
      "\n"
      R"({"mac":"02:00:C0:00:00:14","ip":"192.168.0.20","plcMac":"00:B0:52:10:00:14",)"
      R"("mode":"secured","state":"in step","firstSeen":)" +
      t + R"(,"lastSeen":)" + t + R"(,"firstCheck":)" + t + R"(,"lastCheck":)" + t + R"(,"crc":")" +
      c +
      R"(",)"
      R"("refused":{"auth":0,"direction":0,"malformed":0,"plain":0},"lastRefused":null},)"
      "\n"
      R"({"mac":"02:00:C0:00:00:0E","ip":"192.168.0.14","plcMac":"00:B0:52:10:00:0E",)"
      R"("mode":"secured","state":"refused","firstSeen":)" +
      t + R"(,"lastSeen":)" + t + R"(,"firstCheck":)" + t + R"(,"lastCheck":)" + t +
      R"(,"crc":null,)"
      R"("refused":{"auth":0,"direction":0,"malformed":0,"plain":1},"lastRefused":)" +
      t +
      "},"
      "\n"
      R"({"mac":"02:00:C0:00:00:0A","ip":"","plcMac":"","mode":null,"state":"refused",)"
      R"("firstSeen":)" +
      t + R"(,"lastSeen":)" + t +
      R"(,"firstCheck":null,"lastCheck":null,)"
      R"("crc":null,"refused":{"auth":1,"direction":0,"malformed":0,"plain":0},"lastRefused":)" +
      t + "}\n]}\n";
  EXPECT_EQ(TestDir::read(statusPath), expect);
}

}  // namespace
