// wire_frame.h - sync frames laid out byte by byte, as a peer puts them on
// the wire, for the unit tests. Written apart from sync/protocol so that the
// tests do not check the code against itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kEthType = 0x2246;
constexpr uint32_t kLease = 1800;
constexpr size_t kHeaderLen = 28;

// Bytes as lower-case hex digits, for known-answer comparisons.
inline std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline void putBe16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

inline void putBe32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

inline uint16_t be16(const Bytes &b, size_t at) {
  return uint16_t((b.at(at) << 8) | b.at(at + 1));
}

inline uint32_t be32(const Bytes &b, size_t at) {
  return (uint32_t(b.at(at)) << 24) | (uint32_t(b.at(at + 1)) << 16) |
         (uint32_t(b.at(at + 2)) << 8) | uint32_t(b.at(at + 3));
}

// The 28-byte header alone, every field as given.
inline Bytes header(const uint8_t dst[6], const uint8_t src[6], uint16_t type, uint32_t length,
                    uint32_t crc, uint32_t lease = kLease, uint16_t ethType = kEthType) {
  Bytes b;
  b.reserve(kHeaderLen + 1500);
  for (int i = 0; i < 6; ++i) b.push_back(dst[i]);
  for (int i = 0; i < 6; ++i) b.push_back(src[i]);
  putBe16(b, ethType);
  putBe16(b, type);
  putBe32(b, lease);
  putBe32(b, length);
  putBe32(b, crc);
  return b;
}

// A whole frame: header, payload text and its NUL; length counts them all.
inline Bytes frame(const uint8_t dst[6], const uint8_t src[6], uint16_t type, uint32_t crc = 0,
                   const std::string &payload = "", uint32_t lease = kLease,
                   uint16_t ethType = kEthType) {
  Bytes b = header(dst, src, type, uint32_t(kHeaderLen + payload.size() + 1), crc, lease, ethType);
  for (char c : payload) b.push_back(uint8_t(c));
  b.push_back(0);
  return b;
}

}  // namespace wire
