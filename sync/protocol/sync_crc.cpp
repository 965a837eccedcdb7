// sync_crc.cpp - the CRC-32 of the snapshots (declared in sync_frame.h). A
// file of its own: only a program that computes a CRC links it and its table.
#include "sync_frame.h"

#include <cstring>

// The standard reflected CRC-32 table (IEEE 802.3, polynomial 0xEDB88320):
// entry n is the register after eight reflected shifts of n. Made from that
// rule at the first CRC, rather than carried as 1 KiB of constants in each
// program; filled then whatever runs first (a CRC taken by a static
// initialiser of another file included).
uint32_t m_crc32_table[256];

namespace {
void makeCrc32Table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t reg = n;
    for (int k = 0; k < 8; ++k) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    m_crc32_table[n] = reg;
  }
}
}  // namespace

// The one CRC of the protocol: a table step per byte. A snapshot's 1500 bytes
// take a few microseconds, once per configuration read.
uint32_t CRC32(const uint8_t *data, size_t count) {
  if (m_crc32_table[1] == 0) makeCrc32Table();  // entry 1 is 0x77073096 once made
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) reg = m_crc32_table[(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

uint32_t calc_data_crc(const uint8_t *data, size_t count) {
  return CRC32(data, count);
}

uint32_t emptySnapshotCrc() {
  uint8_t zeros[SYNC_PAYLOAD_MAX];
  std::memset(zeros, 0, sizeof zeros);
  return CRC32(zeros, sizeof zeros);
}
