#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (run once; the seeds are kept
in the tree, next to regression inputs found later)."""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GW = bytes.fromhex("020000000001")
EXT = bytes.fromhex("02000000000a")


def frame(t, payload=b"", src=EXT, dst=GW, crc=0, eth=0x2246):
    return dst + src + struct.pack(">HHIII", eth, t, 1800, 29 + len(payload), crc) + payload + b"\0"


def framed(*frames):
    return b"".join(struct.pack(">H", len(f)) + f for f in frames)


SNAP = json.dumps({"wlRadio": "1", "wlEnbl": "1", "wlSsid": "HomeNet", "wlHide": "0",
                   "wlAuthMode": "psk2", "wlAuth": "0", "wlWep": "disabled",
                   "wlWpaPsk": "correct-horse", "wlWpa": "aes", "wlKeyIndex": "1",
                   "wlKey1": "abcde", "wlKey2": "", "wlKey3": "", "wlKey4": ""},
                  separators=(",", ":")).encode()
IDENT = b'{"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"}'


def write(target, name, data):
    d = os.path.join(HERE, target, "corpus")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


write("server_frame", "discover", framed(frame(1)))
write("server_frame", "req_check", framed(frame(3), frame(5, IDENT)))
write("server_frame", "runt_and_foreign", framed(b"\x01\x02\x03", frame(5, IDENT, eth=0x0800), frame(7)))
write("server_frame", "check_crlf", framed(frame(5, b'{"plcIp":"1.2.3.4","plcMac":"AA\\r\\nBB"}')))
write("client_frame", "offer_ack_ok", b"\x01" + framed(frame(2, src=GW, dst=EXT), frame(4, SNAP, src=GW, dst=EXT, crc=0x1234),
                                               frame(6, src=GW, dst=EXT, crc=0x1234)))
write("client_frame", "checking_ok_changed", b"\x07" + framed(frame(6, src=GW, dst=EXT, crc=0x99)))
write("client_frame", "ack_not_json", b"\x06" + framed(frame(4, b"not json", src=GW, dst=EXT)))
write("json_reader", "snapshot", SNAP)
write("json_reader", "identity", IDENT)
write("json_reader", "nested", b'{"a":{"wlSsid":"x"},"wlSsid":5}')
write("json_reader", "cut", SNAP[:40])
write("registry", "two_reports", IDENT + b"\0" + IDENT.lower())
write("registry", "bad_texts", b'{"plcIp":"1.2.3.4 ","plcMac":"x"}\0{"plcIp":1,"plcMac":"y"}')
write("apply", "full_mask", b"\x01" + SNAP)
write("apply", "keys_mask", b"\x00" + SNAP)
write("apply", "not_object", b"\x01[1,2,3]")
write("apply", "missing_keys", b'\x01{"wlSsid":"Only"}')

# Secured frames (key 00..1f). KAT_OK is the sealed SEC_OK of docs/protocol.md's worked example.
KAT_OK = bytes.fromhex(
    "02000000000a020000000001224600160000070800000069000000000140414243444546474849"
    "4a4b4c4d4e4f5051525354555657c253f2a3942fe780b4fc3419b35546e43295bb40ab89812a6073"
    "008763cf94149e4b98783d24bb1810e1f1d97af8d4307f57ea70")


def sec_header(t, payload_len, src=EXT, dst=GW):
    return dst + src + struct.pack(">HHIII", 0x2246, t, 1800, 28 + payload_len, 0)


def sec_msg(t, crc=0, challenge=bytes(range(16)), text=b""):
    return bytes([t - 17]) + struct.pack(">I", crc) + challenge + text


junk = bytes(range(41, 41 + 57))
write("secure_frame", "valid_ok", b"\x00" + framed(KAT_OK))
write("secure_frame", "ok_cut_and_padded", b"\x00" + framed(KAT_OK[:60], KAT_OK + bytes(20)))
write("secure_frame", "headers", b"\x00" + framed(sec_header(19, 57) + b"\x01" + junk[1:],
                                                 sec_header(20, 57, src=GW, dst=EXT) + b"\x02" + junk[1:],
                                                 sec_header(24, 57) + b"\x01" + junk[1:],
                                                 sec_header(3, 0), b"\x01\x02"))
write("secure_frame", "seal_ack", b"\x01" + sec_msg(20, 0x1234, text=SNAP))
write("secure_frame", "seal_check", b"\x01" + sec_msg(21, text=IDENT))
write("secure_frame", "seal_notify", b"\x01" + sec_msg(23, 0x99))
write("secure_frame", "tamper_ok", b"\x02" + sec_msg(22, 7) + bytes(60) + b"\x01")
write("secure_frame", "tamper_none", b"\x02" + sec_msg(18) + bytes(80))

# server_secure: chunks of [kind][challenge 16][text]; kind & 3 picks DISCOVER, REQ, CHECK or an
# answer type; kind & 0x80 flips one byte of the sealed frame.
CH = bytes(range(16))
write("server_secure", "discover_req_check",
      framed(b"\x00" + CH, b"\x01" + CH, b"\x02" + CH + IDENT))
write("server_secure", "check_odd_identity",
      framed(b"\x02" + CH + b'{"plcIp":"1.2.3.4","plcMac":"AA\\r\\nBB"}', b"\x02" + CH + b"{}",
             b"\x02" + CH[:5]))
write("server_secure", "flipped_and_answer_type",
      framed(b"\x81" + CH, b"\x83" + CH, b"\x03" + CH, b"\xc2" + CH + IDENT))

# client_secure: answer chunks [kind][crc 4][text]; kind & 3 picks OFFER, ACK, OK, NOTIFY,
# kind & 4 binds another challenge, kind & 0x80 flips a byte.
write("client_secure", "offer_ack_ok",
      framed(b"\x00" + bytes(4), b"\x01\x00\x00\x12\x34" + SNAP, b"\x02\x00\x00\x12\x34"))
write("client_secure", "unbound_and_flipped",
      framed(b"\x00" + bytes(4), b"\x05\x00\x00\x12\x34" + SNAP, b"\x81\x00\x00\x12\x34" + SNAP,
             b"\x03\x00\x00\x99\x99"))

# The standard driver's MMEs (docs/homeplug-mme.md): answers as an adapter sends them.
HOST = bytes.fromhex("020000000001")
ADAPTER = bytes.fromhex("00b052100001")


def mme(mmtype, body=b"", fmi=b"\x00\x00", src=ADAPTER, dst=HOST):
    f = dst + src + b"\x88\xe1\x01" + struct.pack("<H", mmtype) + fmi + body
    return f + b"\x00" * max(0, 60 - len(f))


STATS = b"\x02" + ADAPTER[:5] + b"\x02" + struct.pack("<HH", 300, 250) + ADAPTER[:5] + b"\x03" + \
    struct.pack("<HH", 1200, 1100)
HFID = b"\x01" + b"Office".ljust(64, b"\x00")
write("hpav_mme", "answers", framed(
    mme(0x6035, b"\x01" + ADAPTER + b"\x00\xb0\x52" + b"\x00" * 16),
    mme(0x6039, b"\x01" + bytes.fromhex("b0f2e695666b03") + b"\x01\x01\x02" + ADAPTER + b"\x00\x00"),
    mme(0x6049, STATS),
    mme(0x6021, b"\x01\x01\x02" + HOST + bytes.fromhex("0200000000aa")),
    mme(0x6041, HFID),
    mme(0x6009, b"\x00" + bytes(range(1, 9)) + b"\x04\x00\x00\x00\x00")))
write("hpav_mme", "error_and_short", framed(
    mme(0x6046, b"\x01\x01\x40\x60\x13\x00"), mme(0x6049, b"\xff" + STATS[1:])[:40],
    mme(0x6021, b"\x01\x01\xff")[:22], b"\x00" * 18))
write("hpav_mme", "fragments", framed(
    mme(0x6041, HFID[41:], fmi=b"\x11\x2a"), mme(0x6041, HFID[:41], fmi=b"\x10\x2a"),
    mme(0x6049, STATS[:5], fmi=b"\x20\x07"), mme(0x6049, STATS[5:], fmi=b"\x21\x07"),
    mme(0x6049, STATS[5:], fmi=b"\x21\x07")))

# pairing: chunks [kind][bytes]; kind 0 a frame to both sides, 1 a proper offer to the
# extender's hello, 2 a key sealed for the exchange (bytes: mode, then the key), 3 a frame
# to the gateway only.
def pair_frame(t, body, src=EXT, dst=b"\xff" * 6):
    return dst + src + struct.pack(">HHIII", 0x2246, t, 1800, 29 + len(body), 0) + b"\x01" + body


HELLO = pair_frame(32, bytes(range(32)))
REVEAL = pair_frame(34, bytes(range(32, 64)), dst=GW)
write("pairing", "exchange", framed(b"\x01", b"\x02\x02" + bytes(range(32))))
write("pairing", "mode_beyond_strict", framed(b"\x01", b"\x02\x07" + bytes(32)))
write("pairing", "hello_reveal_to_gateway", framed(b"\x03" + HELLO, b"\x03" + REVEAL))
write("pairing", "other_hello_and_offer",
      framed(b"\x00" + pair_frame(32, bytes(32), src=bytes.fromhex("02000000000b")),
             b"\x00" + pair_frame(33, bytes(64), src=GW), b"\x00" + pair_frame(35, bytes(73), src=GW,
                                                                             dst=EXT)))
