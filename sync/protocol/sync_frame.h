// sync_frame.h - the sync frame: 28-byte big-endian header and NUL-ended
// payload, message types, CRC-32 and lease. Encoded and decoded field by
// field; nothing is laid over wire bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t SYNC_ETHTYPE = 0x2246;
constexpr size_t SYNC_HDR_LEN = 28;
constexpr size_t SYNC_PAYLOAD_MAX = 1500;  // payload area of a frame in memory
constexpr size_t SYNC_RECV_MAX = 1514;     // a full Ethernet frame without FCS
constexpr uint32_t SYNC_LEASE_TIME = 1800;

enum SyncMessageType : uint16_t {
  CONFIG_DISCOVER = 1,
  CONFIG_OFFER = 2,
  CONFIG_REQ = 3,
  CONFIG_ACK = 4,
  CONFIG_CHECK = 5,
  CONFIG_OK = 6,
};

// A frame in host byte order. msgbuf always holds a NUL-ended text; one byte
// more than the wire's payload area so a received payload of up to
// 1514 - 28 bytes without NUL still ends inside it.
struct SyncFrame {
  uint8_t dstMac[6];
  uint8_t srcMac[6];
  uint16_t ethType;
  uint16_t type;
  uint32_t lease_time;
  uint32_t length;
  uint32_t data_crc;
  char msgbuf[SYNC_PAYLOAD_MAX + 1];
};

// Writes header, payload text and its NUL (28 + strlen(msgbuf) + 1 bytes) into
// out. Returns the byte count, or 0 when cap is too small. The header's
// `length` field is written as held in f (callers set it).
size_t encodeSyncFrame(const SyncFrame &f, uint8_t *out, size_t cap);

// Reads the received bytes into f (zero-filled first). False when len is below
// the header size. The payload ends at its NUL or at the last byte received.
bool decodeSyncFrame(const uint8_t *buf, size_t len, SyncFrame *f);

// Filled by the first CRC32 (sync_crc.cpp).
extern uint32_t m_crc32_table[256];
// The standard reflected CRC-32 of IEEE 802.3 (zlib's crc32), byte by byte
// through m_crc32_table.
uint32_t CRC32(const uint8_t *data, size_t count);
uint32_t calc_data_crc(const uint8_t *data, size_t count);
// The CRC of a snapshot buffer of SYNC_PAYLOAD_MAX zeros (0x6F246CBF): what an
// answer carries when the configuration cannot be read.
uint32_t emptySnapshotCrc();
unsigned get_lease_time();

// A MAC address as log lines and files show it: "00:1A:2B:3C:4D:5E". Formatted
// once and passed as one %s, rather than six bytes through every log call.
struct MacText {
  char s[18];
};
MacText macText(const uint8_t *mac);

// Big-endian helpers.
inline void put_be16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint16_t get_be16(const uint8_t *p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t get_be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
