// sync_frame.cpp - sync frame encoding and decoding, and the lease.
#include "sync_frame.h"

#include <cstring>

unsigned get_lease_time() {
  return SYNC_LEASE_TIME;
}

size_t encodeSyncFrame(const SyncFrame &f, uint8_t *out, size_t cap) {
  // The text must end inside msgbuf; a payload without NUL is not sent.
  const size_t textLen = strnlen(f.msgbuf, sizeof f.msgbuf);
  if (textLen == sizeof f.msgbuf) return 0;
  const size_t total = SYNC_HDR_LEN + textLen + 1;
  if (out == nullptr || cap < total) return 0;

  std::memcpy(out, f.dstMac, 6);
  std::memcpy(out + 6, f.srcMac, 6);
  put_be16(out + 12, f.ethType);
  put_be16(out + 14, f.type);
  put_be32(out + 16, f.lease_time);
  put_be32(out + 20, f.length);
  put_be32(out + 24, f.data_crc);
  std::memcpy(out + SYNC_HDR_LEN, f.msgbuf, textLen);
  out[SYNC_HDR_LEN + textLen] = 0;
  return total;
}

bool decodeSyncFrame(const uint8_t *buf, size_t len, SyncFrame *f) {
  if (f == nullptr) return false;
  std::memset(f, 0, sizeof *f);
  if (buf == nullptr || len < SYNC_HDR_LEN) return false;

  std::memcpy(f->dstMac, buf, 6);
  std::memcpy(f->srcMac, buf + 6, 6);
  f->ethType = get_be16(buf + 12);
  f->type = get_be16(buf + 14);
  f->lease_time = get_be32(buf + 16);
  f->length = get_be32(buf + 20);
  f->data_crc = get_be32(buf + 24);

  // The payload ends at its NUL or at the last byte received, whichever
  // comes first; it never runs past the received bytes nor past msgbuf.
  size_t avail = len - SYNC_HDR_LEN;
  if (avail > SYNC_PAYLOAD_MAX) avail = SYNC_PAYLOAD_MAX;
  const uint8_t *payload = buf + SYNC_HDR_LEN;
  size_t textLen = 0;
  while (textLen < avail && payload[textLen] != 0) ++textLen;
  std::memcpy(f->msgbuf, payload, textLen);
  f->msgbuf[textLen] = '\0';
  return true;
}

MacText macText(const uint8_t *mac) {
  static const char kHex[] = "0123456789ABCDEF";
  MacText t;
  for (int i = 0; i < 6; ++i) {
    t.s[3 * i] = kHex[mac[i] >> 4];
    t.s[3 * i + 1] = kHex[mac[i] & 0xF];
    t.s[3 * i + 2] = ':';
  }
  t.s[17] = '\0';
  return t;
}
