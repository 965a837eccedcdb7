// link.cpp - the link endpoint's names over the link seam: MAC text,
// reception, the debugging hooks.
#include "link.h"

#include <cstring>

#include "sync_io.h"

void *msgHandle = nullptr;

char *ether_etoa(const uint8_t *mac, char *txt) {
  std::memcpy(txt, macText(mac).s, sizeof(MacText::s));
  return txt;
}

int recvPackage(uint8_t *buf, size_t *received) {
  const int n = syncIo().receive(buf, SYNC_RECV_MAX);
  if (n < 0) return -1;
  if (received) *received = size_t(n);
  print_packet(buf);
  return 0;
}

int print_packet(const uint8_t *buf) {
  (void)buf;
  return 0;
}

void printMacAddr(const char *label, const uint8_t *mac) {
  (void)label;
  (void)mac;
}
