"""Sync frames (EtherType 0x2246) built and read with struct; CRCs with zlib.

This is an implementation of the wire format that shares no code with the
daemons, so tests that use it check the daemons' bytes independently.

Header, all big-endian: dstMac(6) srcMac(6) ethType(2) type(2) lease_time(4)
length(4) data_crc(4), then the payload text and its NUL.
"""
import struct
import zlib

ETHTYPE = 0x2246
HDR_LEN = 28
PAYLOAD_MAX = 1500
LEASE_TIME = 1800

CONFIG_DISCOVER = 1
CONFIG_OFFER = 2
CONFIG_REQ = 3
CONFIG_ACK = 4
CONFIG_CHECK = 5
CONFIG_OK = 6

BROADCAST = b"\xff" * 6

_HDR = struct.Struct("!6s6sHHIII")


def mac_bytes(mac):
    """'00:1A:2B:3C:4D:5E' (or 6 bytes) -> 6 bytes."""
    if isinstance(mac, (bytes, bytearray)):
        assert len(mac) == 6
        return bytes(mac)
    parts = mac.split(":")
    assert len(parts) == 6, mac
    return bytes(int(p, 16) for p in parts)


def mac_text(mac):
    """6 bytes -> '00:1A:2B:3C:4D:5E'."""
    return ":".join("%02X" % b for b in mac)


def build(dst, src, type_, payload=b"", lease=LEASE_TIME, length=None, crc=0,
          ethtype=ETHTYPE, nul=True, pad_to=0):
    """One frame as bytes. length defaults to the byte count sent."""
    if isinstance(payload, str):
        payload = payload.encode()
    body = payload + (b"\0" if nul else b"")
    if length is None:
        length = HDR_LEN + len(body)
    frame = _HDR.pack(mac_bytes(dst), mac_bytes(src), ethtype, type_, lease,
                      length, crc) + body
    if len(frame) < pad_to:
        frame += b"\0" * (pad_to - len(frame))
    return frame


def parse(frame):
    """Frame bytes -> dict (None when shorter than the header)."""
    if len(frame) < HDR_LEN:
        return None
    dst, src, eth, type_, lease, length, crc = _HDR.unpack_from(frame)
    rest = frame[HDR_LEN:]
    nul = rest.find(b"\0")
    text = rest if nul < 0 else rest[:nul]
    return {"dst": mac_text(dst), "src": mac_text(src), "ethtype": eth,
            "type": type_, "lease_time": lease, "length": length,
            "data_crc": crc, "payload": text, "size": len(frame)}


def snapshot_crc(text):
    """CRC-32 of the 1500-byte snapshot buffer holding text (zero-filled)."""
    if isinstance(text, str):
        text = text.encode()
    assert len(text) < PAYLOAD_MAX
    return zlib.crc32(text + b"\0" * (PAYLOAD_MAX - len(text))) & 0xFFFFFFFF


EMPTY_SNAPSHOT_CRC = snapshot_crc(b"")   # 0x6F246CBF
