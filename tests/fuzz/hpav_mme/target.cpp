// The standard driver's reading of received MMEs: a sequence of frames
// (each a 16-bit big-endian length and the bytes), every one decoded as the
// driver would (header, the answer of its type, fragments into the
// reassembly). Every decoder stays within the bytes it is given, every entry
// a decoded count announces can be read, and no other can.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mme_codec.h"

using namespace hpav;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void decode_answer(uint16_t mmtype, const uint8_t *b, size_t n) {
  uint8_t count;
  switch (mmtype) {
    case CM_MME_ERROR_IND: {
      MmeError e;
      check(decode_mme_error(b, n, &e) == (n >= kMmeErrorLen));
      break;
    }
    case cnf_of(CM_STA_CAP_REQ): {
      StaCap c;
      check(decode_sta_cap(b, n, &c) == (n >= 1));
      break;
    }
    case cnf_of(CM_HFID_REQ): {
      HfidCnf c;
      check(decode_hfid_cnf(b, n, &c) == (n >= kHfidCnfLen));
      break;
    }
    case cnf_of(CM_NW_INFO_REQ):
      if (decode_nw_info(b, n, &count)) {
        NetworkEntry e;
        for (unsigned i = 0; i < count; ++i) check(nw_info_entry(b, n, uint8_t(i), &e));
        if (count < 255) check(!nw_info_entry(b, n, count, &e));
      }
      break;
    case cnf_of(CM_NW_STATS_REQ):
      if (decode_nw_stats(b, n, &count)) {
        StationEntry e;
        for (unsigned i = 0; i < count; ++i) check(nw_stats_entry(b, n, uint8_t(i), &e));
        if (count < 255) check(!nw_stats_entry(b, n, count, &e));
      }
      break;
    case cnf_of(CM_BRG_INFO_REQ): {
      BridgeInfo bi;
      if (decode_brg_info(b, n, &bi)) {
        uint8_t mac[6];
        check(bi.bridging || bi.num_bridged == 0);
        for (unsigned i = 0; i < bi.num_bridged; ++i) check(brg_info_mac(b, n, uint8_t(i), mac));
      }
      break;
    }
    case cnf_of(CM_SET_KEY_REQ): {
      SetKeyCnf c;
      check(decode_set_key_cnf(b, n, &c) == (n >= kSetKeyCnfLen));
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Reassembly reasm;
  static uint8_t whole[kMaxBody];
  reassembly_reset(&reasm);
  while (size >= 2) {
    size_t len = size_t(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (len > size) len = size;
    // A copy of exactly the frame's bytes, so that ASan sees any read past it.
    uint8_t *frame = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!frame) return 0;
    memcpy(frame, data, len);
    MmeHeader h;
    const uint8_t *body;
    size_t blen;
    if (decode_frame(frame, len, &h, &body, &blen)) {
      check(blen == len - kHeaderLen);
      if (h.nf_mi) {
        size_t n = 0;
        if (reassembly_add(&reasm, h, body, blen, whole, sizeof whole, &n) == FragStep::kComplete) {
          check(n <= kMaxBody);
          uint8_t *copy = static_cast<uint8_t *>(malloc(n ? n : 1));
          if (copy) {
            memcpy(copy, whole, n);
            decode_answer(h.mmtype, copy, n);
            free(copy);
          }
        }
      } else {
        decode_answer(h.mmtype, body, blen);
      }
    } else {
      check(len < kHeaderLen || frame[12] != 0x88 || frame[13] != 0xE1 || frame[14] != kMmv);
    }
    free(frame);
    data += len;
    size -= len;
  }
  return 0;
}
