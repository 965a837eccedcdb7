"""plc_emulator: the HomePlug AV adapters of a lanlab LAN.

Each device of a lab may have a ``plc0`` veth; its far end, in the lab's LAN
namespace, is an emulated adapter. One process serves every adapter of the
lab from one station table, so the gateway's and the extenders' adapters see
each other. It answers the standard management messages (EtherType 0x88E1,
MMV 1, MMTYPE little-endian, FMI) that docs/homeplug-mme.md lays out:

  CM_SET_KEY (0x6008)   the NMK (kept; the NID is derived from it)
  CM_BRG_INFO (0x6020)  bridged addresses: the host behind the adapter
  CM_STA_CAP (0x6034)   station capabilities (AV version)
  CM_NW_INFO (0x6038)   the network the adapter is in (NID, SNID, TEI, role, CCo)
  CM_HFID (0x6040)      manufacturer, user and network names, get and set
  CM_NW_STATS (0x6048)  the other stations of the network and the PHY rates

Any other request is answered with CM_MME_ERROR.IND (0x6046), reason 0 (MME
not supported); a request whose fields are short or invalid with reason 1
and the offset of the first bad byte.

A network is the set of adapters that hold the same NMK (two at least); its
first adapter in the table is the CCo. A request to another adapter of the
network is answered by that adapter (as if carried over the mains), a
broadcast request by every adapter of the network, one to an adapter out of
the network by nobody.

Files (paths given on the command line):
  --config  the station table (JSON, written by lanlab; see LanLab._plc_config)
  --state   written at start and after every change: each adapter's names,
            NMK, NID, network and the requests it received, by MMTYPE
  --faults  read again whenever it changes: a JSON list of rules, the first
            that matches a request applies (and counts down when it has a count);
            "drop" loses the request, "error" refuses it (neither changes
            anything), the others change how the answer comes back:
              {"station": "gw" | adapter MAC | "*", "mmtype": 0x6048 | "*",
               "fault": "drop" | "late" | "error" | "fragment" |
                        "fragment_lose" | "wrong_source",
               "count": N (default: every time),
               "delay_ms": for "late", "reason": for "error",
               "fragments": for the fragment faults (default 3)}
  --pcap    every frame received and sent, for tshark

Standard library only; the key rules are computed with hashlib, apart from
the driver's code.
"""
import argparse
import hashlib
import heapq
import json
import os
import select
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)
import pcapfile  # noqa: E402

ETH_P_HPAV = 0x88E1
HEADER_LEN = 19            # ODA, OSA, EtherType, MMV, MMTYPE, FMI
MIN_FRAME = 60
PACKET_OUTGOING = 4
BROADCAST = b"\xff" * 6

CM_SET_KEY = 0x6008
CM_BRG_INFO = 0x6020
CM_STA_CAP = 0x6034
CM_NW_INFO = 0x6038
CM_HFID = 0x6040
CM_MME_ERROR_IND = 0x6046
CM_NW_STATS = 0x6048

ERR_NOT_SUPPORTED = 0x00
ERR_INVALID_FIELDS = 0x01

HFID_LEN = 64
NMK_SALT = bytes.fromhex("08856daf7cf58186")
WRONG_SOURCE = bytes.fromhex("02eeeeeeee01")
FAULT_KINDS = ("drop", "late", "error", "fragment", "fragment_lose", "wrong_source")


def nmk_from_password(password):
    """The NMK of a network password: SHA-256 over password + salt, 999 more passes."""
    d = hashlib.sha256(password + NMK_SALT).digest()
    for _ in range(999):
        d = hashlib.sha256(d).digest()
    return d[:16]


def nid_from_nmk(nmk, level=0):
    """The NID of an NMK: SHA-256 and 4 more passes; 52 bits and the security level."""
    d = hashlib.sha256(nmk).digest()
    for _ in range(4):
        d = hashlib.sha256(d).digest()
    return d[:6] + bytes([(d[6] >> 4) | ((level & 3) << 4)])


def mac_bytes(text):
    b = bytes(int(x, 16) for x in text.split(":"))
    if len(b) != 6:
        raise ValueError("bad MAC %r" % text)
    return b


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def hfid_field(text):
    raw = text.encode()[:HFID_LEN]
    return raw + b"\0" * (HFID_LEN - len(raw))


def hfid_text(raw):
    return raw.split(b"\0", 1)[0].decode(errors="replace")


class Station:
    def __init__(self, index, cfg):
        self.index = index
        self.name = cfg["name"]
        self.iface = cfg["iface"]
        self.mac = mac_bytes(cfg["mac"])
        self.host_mac = mac_bytes(cfg["host_mac"])
        self.bridged = [mac_bytes(m) for m in cfg.get("bridged", [])]
        self.mfr_hfid = cfg.get("mfr_hfid", "Emulated HomePlug AV adapter")
        self.user_hfid = cfg.get("user_hfid", "")
        self.av_version = int(cfg.get("av_version", 1))
        self.oui = bytes.fromhex(cfg.get("oui", "0200c0"))
        self.nmk = bytes.fromhex(cfg["nmk"]) if "nmk" in cfg else \
            nmk_from_password(cfg.get("password", "HomePlugAV").encode())
        self.sock = None
        self.requests = {}     # "0x6048" -> count
        self.answers = {}      # "0x6049" -> count (frames sent as this station)


class Emulator:
    def __init__(self, config, state_path, faults_path=None, pcap_path=None):
        self.stations = [Station(i, c) for i, c in enumerate(config["stations"])]
        self.rates = config.get("rates", {})
        # Network names by NMK (every adapter of a network keeps the same one).
        self.network_hfid = {}
        for c, st in zip(config["stations"], self.stations):
            if "network_hfid" in c:
                self.network_hfid[st.nmk] = c["network_hfid"]
        self.state_path = state_path
        self.faults_path = faults_path
        self.faults = []
        self._faults_key = None
        self.pcap = pcapfile.PcapWriter(pcap_path) if pcap_path else None
        self.pending = []      # (due, seq, station, frame) of late answers
        self._seq = 0
        self.fmsn = 0

    # -- network model ---------------------------------------------------
    def members(self, st):
        return [s for s in self.stations if s.nmk == st.nmk]

    def in_network(self, st):
        return len(self.members(st)) >= 2

    def tei(self, st):
        return self.members(st).index(st) + 1

    def cco(self, st):
        return self.members(st)[0]

    def rate(self, a, b):
        """Average PHY rate from a to b, Mbit/s (config "a>b", else a fixed pattern)."""
        key = "%s>%s" % (a.name, b.name)
        if key in self.rates:
            return int(self.rates[key])
        return 180 + 61 * a.index + 23 * b.index

    def network_name(self, st):
        return self.network_hfid.get(st.nmk, "")

    # -- answers ---------------------------------------------------------
    def answer(self, st, mmtype, body):
        """(mmtype, body) of st's answer to a request."""
        if mmtype == CM_STA_CAP:
            return mmtype + 1, self.sta_cap(st)
        if mmtype == CM_NW_INFO:
            return mmtype + 1, self.nw_info(st)
        if mmtype == CM_NW_STATS:
            return mmtype + 1, self.nw_stats(st)
        if mmtype == CM_BRG_INFO:
            macs = [st.host_mac] + st.bridged
            return mmtype + 1, bytes([1, self.tei(st) if self.in_network(st) else 0,
                                      len(macs)]) + b"".join(macs)
        if mmtype == CM_HFID:
            return self.hfid(st, mmtype, body)
        if mmtype == CM_SET_KEY:
            return self.set_key(st, mmtype, body)
        return self.error(mmtype, ERR_NOT_SUPPORTED, 0)

    @staticmethod
    def error(mmtype, reason, offset):
        return CM_MME_ERROR_IND, struct.pack("<BBHH", reason, 1, mmtype, offset)

    def sta_cap(self, st):
        return (bytes([st.av_version]) + st.mac + st.oui +
                bytes([1, 0, 1, 0, 0, 0, 0]) + struct.pack("<H", 1518) +
                bytes([0, 0, 0, 0]) + struct.pack("<H", 1))

    def nw_info(self, st):
        if not self.in_network(st):
            return b"\x00"
        nid = nid_from_nmk(st.nmk)
        cco = self.cco(st)
        role = 2 if cco is st else 0
        return (b"\x01" + nid + bytes([nid[0] & 0x0F, self.tei(st), role]) + cco.mac +
                b"\x00\x00")

    def nw_stats(self, st):
        others = [s for s in self.members(st) if s is not st] if self.in_network(st) else []
        out = bytes([len(others)])
        for o in others:
            out += o.mac + struct.pack("<HH", self.rate(st, o), self.rate(o, st))
        return out

    def hfid(self, st, mmtype, body):
        if len(body) < 1:
            return self.error(mmtype, ERR_INVALID_FIELDS, HEADER_LEN)
        kind = body[0]
        if kind > 4:
            return self.error(mmtype, ERR_INVALID_FIELDS, HEADER_LEN)
        refused = mmtype + 1, b"\xff" + b"\0" * HFID_LEN
        if kind in (2, 4):
            if len(body) < 8:
                return self.error(mmtype, ERR_INVALID_FIELDS, HEADER_LEN + len(body))
            if not self.in_network(st) or body[1:8] != nid_from_nmk(st.nmk):
                return refused
        name_at = {3: 1, 4: 8}.get(kind)
        if name_at is not None:
            if len(body) < name_at + HFID_LEN:
                return self.error(mmtype, ERR_INVALID_FIELDS, HEADER_LEN + len(body))
            name = hfid_text(body[name_at:name_at + HFID_LEN])
            if kind == 3:
                st.user_hfid = name
            else:
                self.network_hfid[st.nmk] = name
            self.save()
        value = {0: st.mfr_hfid, 1: st.user_hfid, 3: st.user_hfid}.get(kind)
        if value is None:
            value = self.network_name(st)
        return mmtype + 1, bytes([kind]) + hfid_field(value)

    def set_key(self, st, mmtype, body):
        if len(body) < 38:
            return self.error(mmtype, ERR_INVALID_FIELDS, HEADER_LEN + len(body))
        if body[0] != 0x01:                  # only an NMK is taken from the host
            return self.error(mmtype, ERR_INVALID_FIELDS, HEADER_LEN)
        my_nonce, pid, prn, pmn = body[1:5], body[9], body[10:12], body[12]
        new_key, nid = body[22:38], body[14:21]
        # The NID must be the one of the new key (security level 0, as sent).
        ok = nid == nid_from_nmk(new_key, nid[6] >> 4 & 3)
        if ok:
            st.nmk = new_key
            self.save()
        return mmtype + 1, (bytes([0 if ok else 1]) + os.urandom(4) + my_nonce +
                            bytes([pid]) + prn + bytes([pmn, 0]))

    # -- faults ----------------------------------------------------------
    def load_faults(self):
        if not self.faults_path:
            return
        try:
            s = os.stat(self.faults_path)
            key = (s.st_mtime_ns, s.st_size, s.st_ino)
        except FileNotFoundError:
            key = None
        if key == self._faults_key:
            return
        self._faults_key = key
        rules = []
        if key is not None:
            try:
                with open(self.faults_path) as f:
                    rules = json.load(f)
            except (OSError, ValueError) as e:
                print("plc_emulator: faults file unreadable, none applied: %s" % e,
                      file=sys.stderr, flush=True)
                rules = []
        self.faults = []
        for r in rules if isinstance(rules, list) else [rules]:
            try:
                r = dict(r)
                mt = r.get("mmtype", "*")
                r["mmtype"] = mt if mt == "*" else int(mt, 0) if isinstance(mt, str) else int(mt)
                r["count"] = int(r.get("count", -1))
                if r.get("fault") not in FAULT_KINDS:
                    raise ValueError("unknown fault %r" % r.get("fault"))
            except (TypeError, ValueError) as e:
                print("plc_emulator: fault rule %r skipped: %s" % (r, e), file=sys.stderr,
                      flush=True)
                continue
            self.faults.append(r)

    def fault_for(self, st, req_mmtype):
        for r in self.faults:
            if r["count"] == 0:
                continue
            who = r.get("station", "*")
            if who not in ("*", st.name, mac_text(st.mac)):
                continue
            mt = r["mmtype"]
            if mt != "*" and mt != req_mmtype:
                continue
            if r["count"] > 0:
                r["count"] -= 1
            return r
        return None

    # -- frames ----------------------------------------------------------
    def frames(self, dst, src, mmtype, body, fragments=1):
        """The frame(s) of one MME, each at least 60 bytes."""
        if fragments <= 1:
            parts = [body]
        else:
            # Every fragment but the last fills its frame: a frame is padded
            # to 60 bytes, and the receiver joins what follows each FMI. A
            # short body is made long enough with zero bytes after it (which
            # its own length fields leave unread).
            fragments = min(fragments, 16)
            size = max(MIN_FRAME - HEADER_LEN, -(-len(body) // fragments))
            body = body.ljust(size * (fragments - 1) + 1, b"\0")
            parts = [body[i:i + size] for i in range(0, len(body), size)]
        self.fmsn = (self.fmsn + 1) & 0xFF
        out = []
        for n, part in enumerate(parts):
            fmi = bytes([((len(parts) - 1) << 4) | n, self.fmsn if len(parts) > 1 else 0])
            f = dst + src + struct.pack("!H", ETH_P_HPAV) + bytes([1]) + \
                struct.pack("<H", mmtype) + fmi + part
            out.append(f + b"\0" * max(0, MIN_FRAME - len(f)))
        return out

    def send(self, port, frame):
        port.sock.send(frame)
        if self.pcap:
            self.pcap.write(frame)

    def handle(self, port, frame):
        """A frame the host behind port sent."""
        if len(frame) < HEADER_LEN or frame[14] != 1:
            return
        oda, osa = frame[0:6], frame[6:12]
        mmtype = struct.unpack_from("<H", frame, 15)[0]
        body = frame[HEADER_LEN:]
        port.requests["0x%04x" % mmtype] = port.requests.get("0x%04x" % mmtype, 0) + 1
        if oda == BROADCAST:
            responders = [port] + ([s for s in self.members(port) if s is not port]
                                   if self.in_network(port) else [])
        elif oda == port.mac:
            responders = [port]
        else:
            responders = [s for s in self.members(port) if s.mac == oda and s is not port
                          and self.in_network(port)]
        for st in responders:
            if st is not port:
                st.requests["0x%04x" % mmtype] = st.requests.get("0x%04x" % mmtype, 0) + 1
            if mmtype & 3 != 0:
                continue                     # not a request
            fault = self.fault_for(st, mmtype)
            kind = fault.get("fault") if fault else None
            # A request lost, or refused with an error, changes nothing.
            if kind == "drop":
                continue
            if kind == "error":
                ans = self.error(mmtype, int(fault.get("reason", ERR_INVALID_FIELDS)), 0)
            else:
                ans = self.answer(st, mmtype, body)
            self.reply(port, st, osa, mmtype, ans, fault)
        self.save()

    def reply(self, port, st, dst, req_mmtype, ans, fault):
        mmtype, body = ans
        kind = fault.get("fault") if fault else None
        src = st.mac
        fragments = 1
        if kind == "wrong_source":
            src = WRONG_SOURCE
        elif kind in ("fragment", "fragment_lose"):
            fragments = max(2, int(fault.get("fragments", 3)))
        frames = self.frames(dst, src, mmtype, body, fragments)
        if kind == "fragment_lose":
            frames = frames[:-1]
        key = "0x%04x" % mmtype
        st.answers[key] = st.answers.get(key, 0) + 1
        if kind == "late":
            due = time.monotonic() + float(fault.get("delay_ms", 2000)) / 1000.0
            for f in frames:
                self._seq += 1
                heapq.heappush(self.pending, (due, self._seq, port.index, f))
            return
        for f in frames:
            self.send(port, f)

    # -- state -----------------------------------------------------------
    def save(self):
        nets = {}
        stations = {}
        for st in self.stations:
            net = self.in_network(st)
            stations[st.name] = {
                "mac": mac_text(st.mac), "host_mac": mac_text(st.host_mac),
                "user_hfid": st.user_hfid, "mfr_hfid": st.mfr_hfid,
                "nmk": st.nmk.hex(), "nid": nid_from_nmk(st.nmk).hex() if net else None,
                "tei": self.tei(st) if net else 0, "in_network": net,
                "cco": mac_text(self.cco(st).mac) if net else None,
                "network_hfid": self.network_name(st),
                "bridged": [mac_text(m) for m in [st.host_mac] + st.bridged],
                "requests": dict(st.requests), "answers": dict(st.answers),
                "stats": [{"mac": mac_text(o.mac), "tx": self.rate(st, o),
                           "rx": self.rate(o, st)}
                          for o in self.members(st) if o is not st] if net else [],
            }
            if net:
                nets[nid_from_nmk(st.nmk).hex()] = [s.name for s in self.members(st)]
        tmp = self.state_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"pid": os.getpid(), "stations": stations, "networks": nets}, f,
                      indent=1, sort_keys=True)
        os.replace(tmp, self.state_path)

    # -- loop ------------------------------------------------------------
    def open(self):
        for st in self.stations:
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_HPAV))
            s.bind((st.iface, ETH_P_HPAV))
            s.setblocking(False)
            st.sock = s

    def run(self):
        self.open()
        self.load_faults()
        self.save()
        by_fd = {st.sock.fileno(): st for st in self.stations}
        while True:
            timeout = 0.1
            if self.pending:
                timeout = max(0.0, min(timeout, self.pending[0][0] - time.monotonic()))
            ready, _, _ = select.select(list(by_fd), [], [], timeout)
            now = time.monotonic()
            while self.pending and self.pending[0][0] <= now:
                _, _, idx, f = heapq.heappop(self.pending)
                self.send(self.stations[idx], f)
            for fd in ready:
                st = by_fd[fd]
                while True:
                    try:
                        frame, addr = st.sock.recvfrom(65536)
                    except BlockingIOError:
                        break
                    if addr[2] == PACKET_OUTGOING:
                        continue
                    if self.pcap:
                        self.pcap.write(frame)
                    self.load_faults()       # the rules as they are when it arrived
                    self.handle(st, frame)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="plc_emulator", description=__doc__.split("\n")[0])
    ap.add_argument("--config", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--faults")
    ap.add_argument("--pcap")
    a = ap.parse_args(argv)
    with open(a.config) as f:
        config = json.load(f)
    emu = Emulator(config, a.state, a.faults, a.pcap)
    try:
        emu.run()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
