// Encoding and decoding of the standard MMEs (docs/homeplug-mme.md).
#include "mme_codec.h"

#include <string.h>

namespace hpav {

// ---- byte helpers -------------------------------------------------------

bool get_u8(Reader &r, uint8_t *v) {
  if (r.len - r.pos < 1) return false;
  *v = r.p[r.pos++];
  return true;
}

bool get_le16(Reader &r, uint16_t *v) {
  if (r.len - r.pos < 2) return false;
  *v = static_cast<uint16_t>(r.p[r.pos] | (r.p[r.pos + 1] << 8));
  r.pos += 2;
  return true;
}

bool get_le32(Reader &r, uint32_t *v) {
  if (r.len - r.pos < 4) return false;
  *v = static_cast<uint32_t>(r.p[r.pos]) | static_cast<uint32_t>(r.p[r.pos + 1]) << 8 |
       static_cast<uint32_t>(r.p[r.pos + 2]) << 16 | static_cast<uint32_t>(r.p[r.pos + 3]) << 24;
  r.pos += 4;
  return true;
}

bool get_bytes(Reader &r, uint8_t *out, size_t n) {
  if (r.len - r.pos < n) return false;
  memcpy(out, r.p + r.pos, n);
  r.pos += n;
  return true;
}

bool skip(Reader &r, size_t n) {
  if (r.len - r.pos < n) return false;
  r.pos += n;
  return true;
}

void put_bytes(Writer &w, const uint8_t *v, size_t n) {
  if (!w.ok || w.cap - w.len < n) {
    w.ok = false;
    return;
  }
  if (n) memcpy(w.p + w.len, v, n);
  w.len += n;
}

void put_zeros(Writer &w, size_t n) {
  if (!w.ok || w.cap - w.len < n) {
    w.ok = false;
    return;
  }
  memset(w.p + w.len, 0, n);
  w.len += n;
}

void put_u8(Writer &w, uint8_t v) {
  put_bytes(w, &v, 1);
}

void put_le16(Writer &w, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  put_bytes(w, b, 2);
}

void put_le32(Writer &w, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  put_bytes(w, b, 4);
}

// ---- frame --------------------------------------------------------------

size_t encode_frame(uint8_t *out, size_t cap, const uint8_t dst[6], const uint8_t src[6],
                    uint16_t mmtype, const uint8_t *body, size_t body_len) {
  if (body_len > kMaxFragmentBody) return 0;
  Writer w = writer(out, cap);
  put_bytes(w, dst, 6);
  put_bytes(w, src, 6);
  put_u8(w, static_cast<uint8_t>(kEtherType >> 8));  // EtherType: big-endian
  put_u8(w, static_cast<uint8_t>(kEtherType & 0xFF));
  put_u8(w, kMmv);
  put_le16(w, mmtype);
  put_u8(w, 0);  // FMI: one fragment, number 0
  put_u8(w, 0);  // FMSN
  put_bytes(w, body, body_len);
  if (w.len < kMinFrameLen) put_zeros(w, kMinFrameLen - w.len);
  return w.ok ? w.len : 0;
}

bool decode_frame(const uint8_t *frame, size_t len, MmeHeader *h, const uint8_t **body,
                  size_t *body_len) {
  Reader r = reader(frame, len);
  uint8_t et_hi, et_lo, fmi0;
  if (!get_bytes(r, h->dst, 6) || !get_bytes(r, h->src, 6) || !get_u8(r, &et_hi) ||
      !get_u8(r, &et_lo) || !get_u8(r, &h->mmv) || !get_le16(r, &h->mmtype) || !get_u8(r, &fmi0) ||
      !get_u8(r, &h->fmsn))
    return false;
  if ((et_hi << 8 | et_lo) != kEtherType || h->mmv != kMmv) return false;
  h->nf_mi = fmi0 >> 4;  // high nibble: fragments minus one
  h->fn_mi = fmi0 & 0x0F;
  *body = frame + r.pos;
  *body_len = len - r.pos;
  return true;
}

// ---- request bodies -----------------------------------------------------

size_t encode_hfid_req(uint8_t *out, size_t cap, uint8_t type, const uint8_t *nid,
                       const uint8_t *name, size_t name_len) {
  const bool with_nid = type == HFID_GET_NETWORK || type == HFID_SET_NETWORK;
  const bool with_name = type == HFID_SET_USER || type == HFID_SET_NETWORK;
  if (type > HFID_SET_NETWORK || (with_nid && !nid) || name_len > kHfidLen ||
      (with_name && name_len && !name))
    return 0;
  Writer w = writer(out, cap);
  put_u8(w, type);
  if (with_nid) put_bytes(w, nid, kNidLen);
  if (with_name) {
    put_bytes(w, name, name_len);
    put_zeros(w, kHfidLen - name_len);
  }
  return w.ok ? w.len : 0;
}

size_t encode_set_key_req(uint8_t *out, size_t cap, const SetKeyReq &q) {
  Writer w = writer(out, cap);
  put_u8(w, q.key_type);
  put_le32(w, q.my_nonce);
  put_le32(w, q.your_nonce);
  put_u8(w, q.pid);
  put_le16(w, q.prn);
  put_u8(w, q.pmn);
  put_u8(w, q.cco_cap);
  put_bytes(w, q.nid, kNidLen);
  put_u8(w, q.new_eks);
  put_bytes(w, q.new_key, kNmkLen);
  return w.ok ? w.len : 0;
}

// ---- answer bodies ------------------------------------------------------

bool decode_mme_error(const uint8_t *body, size_t len, MmeError *out) {
  Reader r = reader(body, len);
  return get_u8(r, &out->reason) && get_u8(r, &out->rx_mmv) && get_le16(r, &out->rx_mmtype) &&
         get_le16(r, &out->offset);
}

bool decode_sta_cap(const uint8_t *body, size_t len, StaCap *out) {
  Reader r = reader(body, len);
  if (!get_u8(r, &out->av_version)) return false;
  out->has_mac = get_bytes(r, out->mac, 6);
  return true;
}

bool decode_hfid_cnf(const uint8_t *body, size_t len, HfidCnf *out) {
  Reader r = reader(body, len);
  return get_u8(r, &out->type) && get_bytes(r, out->name, kHfidLen);
}

// A count byte followed by count entries of entry_len bytes, all present.
static bool counted_list(const uint8_t *body, size_t len, size_t skip_before, size_t entry_len,
                         uint8_t *count) {
  Reader r = reader(body, len);
  if (!skip(r, skip_before) || !get_u8(r, count)) return false;
  return skip(r, static_cast<size_t>(*count) * entry_len);
}

bool decode_nw_info(const uint8_t *body, size_t len, uint8_t *count) {
  return counted_list(body, len, 0, kNetworkEntryLen, count);
}

bool nw_info_entry(const uint8_t *body, size_t len, uint8_t i, NetworkEntry *e) {
  uint8_t count;
  if (!decode_nw_info(body, len, &count) || i >= count) return false;
  Reader r = reader(body, len);
  skip(r, 1 + static_cast<size_t>(i) * kNetworkEntryLen);
  return get_bytes(r, e->nid, kNidLen) && get_u8(r, &e->snid) && get_u8(r, &e->tei) &&
         get_u8(r, &e->role) && get_bytes(r, e->cco_mac, 6) && get_u8(r, &e->access) &&
         get_u8(r, &e->num_coord);
}

bool decode_nw_stats(const uint8_t *body, size_t len, uint8_t *count) {
  return counted_list(body, len, 0, kStationEntryLen, count);
}

bool nw_stats_entry(const uint8_t *body, size_t len, uint8_t i, StationEntry *e) {
  uint8_t count;
  if (!decode_nw_stats(body, len, &count) || i >= count) return false;
  Reader r = reader(body, len);
  skip(r, 1 + static_cast<size_t>(i) * kStationEntryLen);
  return get_bytes(r, e->mac, 6) && get_le16(r, &e->tx_rate) && get_le16(r, &e->rx_rate);
}

bool decode_brg_info(const uint8_t *body, size_t len, BridgeInfo *out) {
  Reader r = reader(body, len);
  if (!get_u8(r, &out->bridging)) return false;
  out->btei = 0;
  out->num_bridged = 0;
  if (!out->bridging) return true;  // nothing follows a station that does not bridge
  return get_u8(r, &out->btei) && get_u8(r, &out->num_bridged) &&
         skip(r, static_cast<size_t>(out->num_bridged) * 6);
}

bool brg_info_mac(const uint8_t *body, size_t len, uint8_t i, uint8_t mac[6]) {
  BridgeInfo bi;
  if (!decode_brg_info(body, len, &bi) || i >= bi.num_bridged) return false;
  Reader r = reader(body, len);
  skip(r, 3 + static_cast<size_t>(i) * 6);
  return get_bytes(r, mac, 6);
}

bool decode_set_key_cnf(const uint8_t *body, size_t len, SetKeyCnf *out) {
  Reader r = reader(body, len);
  return get_u8(r, &out->result) && get_le32(r, &out->my_nonce) && get_le32(r, &out->your_nonce) &&
         get_u8(r, &out->pid) && get_le16(r, &out->prn) && get_u8(r, &out->pmn) &&
         get_u8(r, &out->cco_cap);
}

// ---- reassembly ---------------------------------------------------------

void reassembly_reset(Reassembly *r) {
  r->active = false;
  r->have = 0;
}

FragStep reassembly_add(Reassembly *r, const MmeHeader &h, const uint8_t *body, size_t len,
                        uint8_t *out, size_t cap, size_t *out_len) {
  if (h.nf_mi >= kMaxFragments || h.fn_mi > h.nf_mi || len > kMaxFragmentBody) {
    reassembly_reset(r);
    return FragStep::kDropped;
  }
  // Another source, type or sequence number: a new MME, the old set is gone.
  if (r->active && (memcmp(r->src, h.src, 6) != 0 || r->mmtype != h.mmtype || r->fmsn != h.fmsn))
    reassembly_reset(r);
  if (r->active && (r->nf_mi != h.nf_mi || (r->have & (1u << h.fn_mi)))) {
    reassembly_reset(r);
    return FragStep::kDropped;
  }
  if (!r->active) {
    r->active = true;
    memcpy(r->src, h.src, 6);
    r->mmtype = h.mmtype;
    r->nf_mi = h.nf_mi;
    r->fmsn = h.fmsn;
    r->have = 0;
  }
  memcpy(r->part[h.fn_mi], body, len);
  r->part_len[h.fn_mi] = static_cast<uint16_t>(len);
  r->have = static_cast<uint16_t>(r->have | (1u << h.fn_mi));
  const uint16_t all = static_cast<uint16_t>((1u << (r->nf_mi + 1)) - 1);
  if (r->have != all) return FragStep::kIncomplete;
  Writer w = writer(out, cap < kMaxBody ? cap : kMaxBody);
  for (unsigned i = 0; i <= r->nf_mi; ++i) put_bytes(w, r->part[i], r->part_len[i]);
  reassembly_reset(r);
  if (!w.ok) return FragStep::kDropped;
  *out_len = w.len;
  return FragStep::kComplete;
}

// ---- keys ---------------------------------------------------------------

bool nid_same_key(const uint8_t a[kNidLen], const uint8_t b[kNidLen]) {
  return memcmp(a, b, 6) == 0 && (a[6] & 0x0F) == (b[6] & 0x0F);
}

}  // namespace hpav
