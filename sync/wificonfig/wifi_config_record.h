// wifi_config_record.h - the Wi-Fi configuration record, its JSON snapshot,
// the key reader, reading, applying and the device identity report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text_number.h"

struct WifiConfigRecord {
  char wlRadio[8];
  char wlEnbl[8];
  char wlSsid[64];
  char wlHide[8];
  char wlAuthMode[16];
  char wlAuth[8];
  char wlWep[16];
  char wlWpaPsk[72];
  char wlWpa[16];
  char wlKeyIndex[8];
  char wlKey1[32];
  char wlKey2[32];
  char wlKey3[32];
  char wlKey4[32];
};

constexpr size_t WIFI_SNAPSHOT_MAX = 1500;  // snapshot buffer, NUL included
constexpr size_t JSON_VALUE_BUF = 1024;     // key reader output buffer

// One slot of the record: its JSON key, size and offset, in snapshot order.
// The key is held in the entry (no pointer): the table needs no relocation.
struct WifiSlot {
  char key[11];
  uint8_t size;
  uint16_t offset;
};
extern const WifiSlot kWifiSlots[14];

// Key reader: the string value of a top-level member into out (1024 bytes,
// zero-filled first, at most 127 characters). Returns out, or nullptr when the
// text does not parse, is not an object, lacks the key or the member is not a
// string.
char *getValueFromCjsonString(const char *json, const char *key, char *out);
// The same from a parsed text (root may be any item: only an object has members).
struct cJSON;
char *getValueFromCjsonObject(const cJSON *root, const char *key, char *out);
// The same for n keys from one parse: outs[i] (1024 bytes each) as out above,
// found[i] whether getValueFromCjsonString would have returned it.
void getValuesFromCjsonString(const char *json, const char *const *keys, char *const *outs,
                              bool *found, size_t n);

// Renders the fourteen members in order into out, as cJSON prints an object of
// strings unformatted. 0 on success; non-zero (out untouched) when the text
// with its NUL exceeds cap.
int renderWifiConfigSnapshot(const WifiConfigRecord &rec, char *out, size_t cap);
// The same text with the values of wlWpaPsk and wlKey1..4 replaced by the mask
// of maskWifiSecrets (the text maskWifiSecrets makes of the snapshot), cut to
// cap-1 characters, for logging.
void renderMaskedSnapshot(const WifiConfigRecord &rec, char *out, size_t cap);

// Copies text into a JSON text with the values of wlWpaPsk and wlKey1..4
// replaced by a fixed mask, for logging. Non-JSON text is copied unchanged
// only when it holds none of those key names, else replaced by a mask.
void maskWifiSecrets(const char *text, char *out, size_t cap);

// Copies received text for a log line: printable ASCII (0x20..0x7E) kept,
// every other byte shown as '?', so that a frame can neither forge log lines
// nor send terminal control sequences. At most cap-1 bytes and a NUL.
void logSafeCopy(const char *in, char *out, size_t cap);

// Decimal conversion of the record's numeric slots (leading white space,
// optional sign, digits; 0 when no digit).
inline int32_t wifiSlotToInt(const char *text) {
  return decimalToInt(text);
}

// Reading (lock taken inside). buf: 1500 bytes, zero-filled by the caller.
int getAllWifiConfig(char *buf);
// The CRC of the snapshot getAllWifiConfig would give now (of an all-zero
// buffer when reading fails). The configuration is read under the lock every
// time; it is rendered only when it differs from the last one rendered.
uint32_t getWifiConfigCrc();
// The same CRC, quietly (no log line, also at debug level: for checks that run
// every second): 0 and *crc, or the read's failure (*crc untouched).
int readWifiConfigCrc(uint32_t *crc);
// The snapshot getAllWifiConfig gives and its CRC (over the 1500 bytes),
// quietly as readWifiConfigCrc, whose remembered CRC it sets: 0, or the
// read's failure (buf then all zero, *crc untouched). buf: 1500 bytes.
int readWifiSnapshot(char *buf, uint32_t *crc);
int getWifiRadioStatus(WifiConfigRecord *rec);
int load_wlIntfCfg(const char *ifname, WifiConfigRecord *rec);

// Applying (lock taken inside).
extern int32_t L2SyncMask;
void set_wlconf_paramter(const char *text);
int setAllWifiConfig(const char *ifname, WifiConfigRecord *rec);
int set_wlIntfCfg(const char *ifname, WifiConfigRecord *rec);
int setWifiRadio(WifiConfigRecord *rec);
// Forgets that flash holds the last application (program start, tests): the
// next application stores and saves even when it changes nothing.
void wifi_apply_reset();
// Checks every slot the mask lets through (and the snapshot carries, one bit
// per kWifiSlots index) against what a radio accepts; a slot in tooLong had a
// value cut to fit and fails. -1 when all pass, else the kWifiSlots index of
// the first slot that does not.
int wifiRecordFirstBadSlot(const WifiConfigRecord &rec, int32_t mask, uint32_t slotsPresent,
                           uint32_t tooLong = 0);

// Checks the slots the mask lets through (and the snapshot carries) together:
// a mode that needs a key the snapshot does not carry (psk/psk2 with an empty
// pre-shared key, shared without WEP), WEP on with no key index in use or
// with the key in use empty. nullptr when they fit, else
// the names of the slots that do not.
const char *wifiRecordBadCombination(const WifiConfigRecord &rec, int32_t mask,
                                     uint32_t slotsPresent);

// Device identity. buf: 1500 bytes, zero-filled by the caller.
void load_device_basic_info(char *buf);
int get_plc_info();
// Empties the PLC MAC cache (tests, and a program start).
void reset_plc_info_cache();
