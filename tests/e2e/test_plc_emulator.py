"""The lab's emulated HomePlug AV adapters, asked with raw frames from a device's
plc0: each standard request gets the answer laid out in docs/homeplug-mme.md,
from the station table of the LAN; the faults change answers as asked; the
frames decode in tshark."""
import os
import shutil
import socket
import struct
import subprocess
import time

import pytest

from conftest import lanlab, make_lab, require_lab

HPAV = 0x88E1
BCAST = b"\xff" * 6


def mac(text):
    return bytes.fromhex(text.replace(":", ""))


class Host:
    """Raw 0x88E1 socket on a device's plc0."""

    def __init__(self, dev):
        self.sock, _ = lanlab.open_raw_socket(dev.ns, "plc0", HPAV)
        self.sock.settimeout(0.05)
        self.mac = mac(dev.plc0_mac)

    def ask(self, dst, mmtype, body=b"", wait=0.6, count=None):
        f = dst + self.mac + struct.pack("!HB", HPAV, 1) + struct.pack("<H", mmtype) + \
            b"\0\0" + body
        self.sock.send(f + b"\0" * max(0, 60 - len(f)))
        return self.listen(wait, count)

    def listen(self, wait, count=None):
        got = []
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and (count is None or len(got) < count):
            try:
                r = self.sock.recv(4096)
            except socket.timeout:
                continue
            if r[6:12] == self.mac:
                continue
            got.append({"src": r[6:12], "dst": r[0:6], "mmtype": struct.unpack_from("<H", r, 15)[0],
                        "fmi": r[17:19], "body": r[19:]})
        return got

    def one(self, dst, mmtype, body=b""):
        got = self.ask(dst, mmtype, body, count=1)
        assert len(got) == 1, got
        return got[0]


@pytest.fixture
def plc_lab(build_dir):
    require_lab()
    with make_lab(build_dir, extenders=2, peer=False, plc=True) as lab:
        yield lab


def test_each_request_is_answered_from_the_station_table(plc_lab):
    gw, ex0, ex1 = plc_lab.gateway, plc_lab.extenders[0], plc_lab.extenders[1]
    h = Host(gw)
    gwa, ex0a, ex1a = mac(gw.adapter_mac), mac(ex0.adapter_mac), mac(ex1.adapter_mac)
    state = plc_lab.plc_state()["stations"]

    cap = h.one(gwa, 0x6034)
    assert cap["mmtype"] == 0x6035 and cap["src"] == gwa and cap["dst"] == h.mac
    assert cap["body"][0] == 1 and cap["body"][1:7] == gwa

    info = h.one(gwa, 0x6038)["body"]
    nid = bytes.fromhex("b0f2e695666b03")    # the NID of "HomePlugAV", security level 0
    assert info[0] == 1 and info[1:8] == nid
    assert info[9] == 1 and info[10] == 2 and info[11:17] == gwa    # TEI 1, the CCo

    stats = h.one(gwa, 0x6048)["body"]
    assert stats[0] == 2
    entries = [(stats[1 + 10 * i:7 + 10 * i],) + struct.unpack_from("<HH", stats, 7 + 10 * i)
               for i in range(2)]
    assert entries == [(mac(e["mac"]), e["tx"], e["rx"]) for e in state["gw"]["stats"]]
    assert {e[0] for e in entries} == {ex0a, ex1a}
    assert max(e[1] for e in entries + [(0, 0, 0)]) <= 65535 and \
        max(max(e[1], e[2]) for e in entries) > 255   # rates need both bytes

    brg = h.one(gwa, 0x6020)["body"]
    assert brg[0:3] == bytes([1, 1, 2]) and brg[3:9] == mac(gw.plc0_mac) and brg[9:15] == mac(gw.mac)

    # A remote adapter answers for itself, from its own MAC.
    remote = h.one(ex0a, 0x6048)
    assert remote["src"] == ex0a and remote["body"][0] == 2

    # A broadcast reaches every adapter of the network, each answers once.
    all_brg = h.ask(BCAST, 0x6020)
    assert sorted(a["src"] for a in all_brg) == sorted([gwa, ex0a, ex1a])

    # An unknown request: the error indication, naming it.
    err = h.one(gwa, 0x6050)
    assert err["mmtype"] == 0x6046 and err["body"][:4] == bytes([0, 1, 0x50, 0x60])


def test_names_round_trip_and_the_network_name_needs_the_nid(plc_lab):
    h = Host(plc_lab.gateway)
    gwa = mac(plc_lab.gateway.adapter_mac)
    ex0a = mac(plc_lab.extenders[0].adapter_mac)
    name = b"Hall".ljust(64, b"\0")
    assert h.one(gwa, 0x6040, b"\x03" + name)["body"][:65] == b"\x03" + name
    assert h.one(gwa, 0x6040, b"\x01")["body"][:65] == b"\x01" + name
    assert plc_lab.plc_state()["stations"]["gw"]["user_hfid"] == "Hall"

    nid = bytes.fromhex("b0f2e695666b03")
    net = b"Upstairs".ljust(64, b"\0")
    assert h.one(gwa, 0x6040, b"\x04" + nid + net)["body"][:65] == b"\x04" + net
    # Every adapter of the network has the new name.
    assert h.one(ex0a, 0x6040, b"\x02" + nid)["body"][:65] == b"\x02" + net
    # Another NID: refused.
    assert h.one(gwa, 0x6040, b"\x02" + b"\x01" * 7)["body"][0] == 0xFF
    # Short or invalid fields: the error indication with reason 1.
    # (Bodies are padded to the 60-byte frame: only longer ones can be short.)
    for body in (b"\x07", b"\x03" + b"x" * 10, b"\x04" + nid):
        err = h.one(gwa, 0x6040, body)
        assert err["mmtype"] == 0x6046 and err["body"][0] == 1, body


def test_a_new_key_moves_the_adapter_to_another_network(plc_lab):
    h = Host(plc_lab.gateway)
    gwa = mac(plc_lab.gateway.adapter_mac)
    nmk = bytes.fromhex("b59319d7e8157ba001b018669ccee30d")   # "HomePlugAV0123"
    nid = bytes.fromhex("026bcba5354e08")
    req = b"\x01" + b"ABCD" + b"\0" * 4 + b"\x04" + b"\0\0" + b"\0" + b"\0" + nid + b"\x01" + nmk
    cnf = h.one(gwa, 0x6008, req)
    assert cnf["mmtype"] == 0x6009 and cnf["body"][0] == 0 and cnf["body"][5:9] == b"ABCD"
    st = plc_lab.plc_state()["stations"]
    assert st["gw"]["nmk"] == nmk.hex() and not st["gw"]["in_network"]
    assert h.one(gwa, 0x6038)["body"][0] == 0 and h.one(gwa, 0x6048)["body"][0] == 0
    assert st["ex0"]["in_network"] and st["ex0"]["cco"] == plc_lab.extenders[0].adapter_mac
    # A NID that is not the key's: refused, the key stays.
    bad = req[:14] + b"\x09" * 7 + req[21:22] + bytes(16)
    assert h.one(gwa, 0x6008, bad)["body"][0] == 1
    assert plc_lab.plc_state()["stations"]["gw"]["nmk"] == nmk.hex()


def test_faults_change_the_answers(plc_lab):
    h = Host(plc_lab.gateway)
    gwa = mac(plc_lab.gateway.adapter_mac)
    whole = h.one(gwa, 0x6048)["body"]

    plc_lab.set_plc_faults([{"station": "gw", "mmtype": 0x6048, "fault": "fragment",
                             "fragments": 3, "count": 1}])
    frags = h.ask(gwa, 0x6048, count=3)
    assert [f["fmi"][0] for f in frags] == [0x20, 0x21, 0x22]
    assert len({f["fmi"][1] for f in frags}) == 1
    # Joined, the fragments hold the whole answer (the first ones fill
    # their frames; zero bytes after the body).
    assert all(len(f["body"]) == 41 for f in frags)
    assert b"".join(f["body"] for f in frags)[:21] == whole[:21]
    assert h.one(gwa, 0x6048)["fmi"] == b"\0\0"          # the count ran out

    plc_lab.set_plc_faults([{"station": "*", "mmtype": "*", "fault": "drop"}])
    assert h.ask(gwa, 0x6034) == []
    plc_lab.set_plc_faults([{"station": "gw", "fault": "wrong_source"}])
    assert h.one(gwa, 0x6034)["src"] != gwa
    plc_lab.set_plc_faults([{"station": "gw", "fault": "error", "reason": 2}])
    err = h.one(gwa, 0x6034)
    assert err["mmtype"] == 0x6046 and err["body"][:4] == bytes([2, 1, 0x34, 0x60])
    plc_lab.set_plc_faults([{"station": "gw", "fault": "late", "delay_ms": 400}])
    assert h.ask(gwa, 0x6034, wait=0.1) == []
    assert [a["mmtype"] for a in h.listen(2.0, count=1)] == [0x6035]   # later, whole
    plc_lab.set_plc_faults([])
    assert h.one(gwa, 0x6034)["mmtype"] == 0x6035


def test_answers_decode_in_tshark(plc_lab):
    tshark = shutil.which("tshark")
    if not tshark:
        pytest.skip("tshark not installed")
    h = Host(plc_lab.gateway)
    gwa = mac(plc_lab.gateway.adapter_mac)
    nid = bytes.fromhex("b0f2e695666b03")
    for mt, body in ((0x6034, b""), (0x6038, b""), (0x6048, b""), (0x6020, b""),
                     (0x6040, b"\x01"), (0x6040, b"\x02" + nid)):
        h.one(gwa, mt, body)
    time.sleep(0.2)
    out = subprocess.run([tshark, "-r", plc_lab.plc_pcap_path, "-T", "fields",
                          "-e", "homeplug_av.mmhdr.mmtype", "-e", "_ws.expert.message",
                          "-e", "_ws.malformed"], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    rows = [line.split("\t") for line in out.stdout.splitlines()]
    sent = [r for r in rows if r[0]]
    assert len(sent) == 12, out.stdout
    for r in sent:
        assert not any(x for x in r[1:]), r
