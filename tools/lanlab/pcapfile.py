"""pcap files (the classic libpcap format), written with struct.

    with PcapWriter(path) as w:          # created 0600: sync captures hold Wi-Fi keys
        w.write(frame, ts=time.time())

Link type Ethernet, microsecond timestamps, little-endian. Every record goes
out in one write() straight away, so a capture stopped at any moment (even
killed) holds only whole records.
"""
import os
import struct
import time

LINKTYPE_ETHERNET = 1
SNAPLEN = 65535
_FILE_HDR = struct.Struct("<IHHiIII")
_REC_HDR = struct.Struct("<IIII")


class PcapWriter:
    def __init__(self, path, snaplen=SNAPLEN, linktype=LINKTYPE_ETHERNET):
        self.path = path
        self.snaplen = snaplen
        self.count = 0
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
        os.fchmod(fd, 0o600)   # also when the file was there before
        self.fd = fd
        os.write(fd, _FILE_HDR.pack(0xA1B2C3D4, 2, 4, 0, 0, snaplen, linktype))

    def write(self, frame, ts=None, orig_len=None):
        if ts is None:
            ts = time.time()
        sec = int(ts)
        usec = int(round((ts - sec) * 1e6))
        if usec >= 1000000:
            sec, usec = sec + 1, usec - 1000000
        data = bytes(frame[:self.snaplen])
        os.write(self.fd, _REC_HDR.pack(sec, usec, len(data),
                                        len(frame) if orig_len is None else orig_len) + data)
        self.count += 1

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def write_pcap(path, frames, t0=None):
    """frames (bytes each) into a new pcap file, one microsecond apart."""
    t0 = time.time() if t0 is None else t0
    with PcapWriter(path) as w:
        for i, f in enumerate(frames):
            w.write(f, ts=t0 + i * 1e-6)
    return path


def read_pcap(path):
    """The frames of a pcap file this module wrote (list of (ts, bytes))."""
    with open(path, "rb") as f:
        raw = f.read()
    magic, _, _, _, _, _, linktype = _FILE_HDR.unpack_from(raw)
    assert magic == 0xA1B2C3D4 and linktype == LINKTYPE_ETHERNET, (hex(magic), linktype)
    out, at = [], _FILE_HDR.size
    while at + _REC_HDR.size <= len(raw):
        sec, usec, incl, _ = _REC_HDR.unpack_from(raw, at)
        at += _REC_HDR.size
        out.append((sec + usec / 1e6, raw[at:at + incl]))
        at += incl
    return out
