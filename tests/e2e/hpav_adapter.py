"""A scripted HomePlug AV adapter for the standard driver's tests (no tests here).

    python3 hpav_adapter.py IFNAME CONFIG.json RECORD.txt

Answers the standard MMEs (docs/homeplug-mme.md) on a packet socket for
EtherType 0x88E1 on IFNAME, for every station of the configuration (the
frames addressed to a station's MAC, or broadcast, are answered from that
station's MAC), written independently of the driver with struct. Every frame
the host sends is appended to RECORD.txt as one hex line. CONFIG:

    {"stations": [{"mac": "00:b0:52:10:00:01", "alias": "Office",
                   "network": "Home", "nmk": "hex16", "tx": 300, "rx": 250,
                   "bridged": ["02:..."], "av_version": 1, "in_network": true}],
     "faults": {"0x6040": "silent" | "error" | "wrong_source" | "short" |
                          "fragmented" | "fragment_lost" | "late"}}

("short": a count that promises more than the frame holds, or a name cut in
half; frames are padded to 60 bytes, so shorter bodies cannot show.)

A fault applies to the request MMTYPE it is keyed by, for every station.
"late" answers only the second try. SIGTERM ends it.
"""
import hashlib
import json
import signal
import socket
import struct
import sys

ETH_P_HPAV = 0x88E1


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def nid_of(nmk, level=0):
    d = hashlib.sha256(nmk).digest()
    for _ in range(4):
        d = hashlib.sha256(d).digest()
    return d[:6] + bytes([(d[6] >> 4) | (level << 4)])


class Station:
    def __init__(self, c):
        self.mac = mac_bytes(c["mac"])
        self.alias = c.get("alias", "").encode()
        self.network = c.get("network", "").encode()
        self.nmk = bytes.fromhex(c.get("nmk", "50d3e4933f855b7040784df815aa8db7"))
        self.tx, self.rx = c.get("tx", 0), c.get("rx", 0)
        self.bridged = [mac_bytes(m) for m in c.get("bridged", [])]
        self.av_version = c.get("av_version", 0)
        self.in_network = c.get("in_network", True)


class Adapter:
    def __init__(self, ifname, config, record):
        self.stations = [Station(s) for s in config["stations"]]
        self.faults = {int(k, 16): v for k, v in config.get("faults", {}).items()}
        self.seen = {}   # (station, mmtype) -> requests seen, for "late"
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_HPAV))
        self.sock.bind((ifname, ETH_P_HPAV))
        # The record file appears once the socket listens: the tests wait for it.
        self.record = open(record, "a", buffering=1)

    def send(self, dst, src, mmtype, body, fmi=b"\x00\x00"):
        frame = dst + src + struct.pack(">H", ETH_P_HPAV) + b"\x01" + \
            struct.pack("<H", mmtype) + fmi + body
        self.sock.send(frame + b"\x00" * max(0, 60 - len(frame)))

    def network_entries(self, sta):
        if not sta.in_network:
            return b"\x00"
        cco = self.stations[0].mac
        role = 2 if sta is self.stations[0] else 0
        return b"\x01" + nid_of(sta.nmk) + bytes([1, self.stations.index(sta) + 1, role]) + \
            cco + b"\x00\x00"

    def answer_body(self, sta, mmtype, body):
        if mmtype == 0x6034:
            return bytes([sta.av_version]) + sta.mac + b"\x00\xb0\x52" + b"\x00" * 16
        if mmtype == 0x6038:
            return self.network_entries(sta)
        if mmtype == 0x6048:
            others = [s for s in self.stations if s is not sta]
            return bytes([len(others)]) + b"".join(
                s.mac + struct.pack("<HH", s.tx, s.rx) for s in others)
        if mmtype == 0x6020:
            if not sta.bridged:
                return b"\x00"
            return bytes([1, 1, len(sta.bridged)]) + b"".join(sta.bridged)
        if mmtype == 0x6040:
            return self.hfid(sta, body)
        if mmtype == 0x6008:
            if len(body) < 38 or body[0] != 1:
                return b"\x01" + b"\x00" * 13
            sta.nmk = body[22:38]
            sta.in_network = True
            return b"\x00" + b"\x11\x22\x33\x44" + body[1:5] + body[9:14]
        return None

    def hfid(self, sta, body):
        kind = body[0] if body else 0xFF
        if kind == 1:
            return b"\x01" + sta.alias[:64].ljust(64, b"\x00")
        if kind == 2 and sta.in_network and body[1:8] == nid_of(sta.nmk):
            return b"\x02" + sta.network[:64].ljust(64, b"\x00")
        if kind == 3 and len(body) >= 65:
            sta.alias = body[1:65].rstrip(b"\x00")
            return b"\x03" + body[1:65]
        if kind == 4 and len(body) >= 72 and sta.in_network and body[1:8] == nid_of(sta.nmk):
            sta.network = body[8:72].rstrip(b"\x00")
            return b"\x04" + body[8:72]
        return b"\xff" + b"\x00" * 64

    def handle(self, frame):
        if len(frame) < 19 or frame[14] != 1:
            return
        dst, host = frame[0:6], frame[6:12]
        mmtype = struct.unpack("<H", frame[15:17])[0]
        body = frame[19:]
        for sta in self.stations:
            if dst != sta.mac and dst != b"\xff" * 6:
                continue
            fault = self.faults.get(mmtype)
            key = (sta.mac, mmtype)
            self.seen[key] = self.seen.get(key, 0) + 1
            if fault == "silent" or (fault == "late" and self.seen[key] % 2 == 1):
                continue
            if fault == "error":
                self.send(host, sta.mac, 0x6046, b"\x01\x01" + struct.pack("<HH", mmtype, 19))
                continue
            reply = self.answer_body(sta, mmtype, body)
            if reply is None:
                self.send(host, sta.mac, 0x6046, b"\x00\x01" + struct.pack("<HH", mmtype, 0))
                continue
            src = sta.mac
            if fault == "wrong_source":
                src = bytes([sta.mac[0] | 0x02]) + sta.mac[1:]
            if fault == "short":
                # Frames are padded to 60 bytes, so a short body shows as a
                # count that promises more than the frame holds, or as a
                # name cut in half.
                if mmtype in (0x6038, 0x6048):
                    reply = b"\xff" + reply[1:]
                elif mmtype == 0x6020:
                    reply = b"\x01\x01\xff" + reply[3:]
                else:
                    reply = reply[:len(reply) // 2]
            if fault == "fragment_lost" and len(reply) > 42:
                self.send(host, src, mmtype + 1, reply[41:], fmi=b"\x11\x2a")
                continue
            if fault == "fragmented" and len(reply) > 42:
                # Only the last fragment may be padded: the first is cut
                # long enough to fill a minimum frame.
                half = max(41, len(reply) // 2)
                # The second part first: the driver puts them back in order.
                self.send(host, src, mmtype + 1, reply[half:], fmi=b"\x11\x2a")
                self.send(host, src, mmtype + 1, reply[:half], fmi=b"\x10\x2a")
                continue
            self.send(host, src, mmtype + 1, reply)

    def run(self):
        while True:
            frame, addr = self.sock.recvfrom(65535)
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            self.record.write(frame.hex() + "\n")
            self.handle(frame)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(sys.argv[2]) as f:
        config = json.load(f)
    Adapter(sys.argv[1], config, sys.argv[3]).run()


if __name__ == "__main__":
    main()
