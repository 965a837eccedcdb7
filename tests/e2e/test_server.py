"""wlsyn_server on the gateway of a lanlab LAN, questioned by an independent
raw-socket peer: the replies on the wire and /tmp/plc_list.txt."""
import json
import os
import time

import pytest

from conftest import DEFAULT_MODEL, make_lab, start_server
import syncwire as w

ID_101 = b'{"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"}'
LINE_101 = b" 00:1A:2B:3C:4D:5E     192.168.1.101\r\n"

SNAPSHOT_KEYS = ["wlRadio", "wlEnbl", "wlSsid", "wlHide", "wlAuthMode", "wlAuth", "wlWep",
                 "wlWpaPsk", "wlWpa", "wlKeyIndex", "wlKey1", "wlKey2", "wlKey3", "wlKey4"]


@pytest.fixture(scope="module")
def shared(build_dir):
    """One lab and one server for the tests that only add their own entries.
    Under pytest-xdist each worker that runs one of them makes its own, so
    a test may be the first on its server: the fixture waits for the server's
    first pass (the empty list written), as a test later in the module finds it."""
    with make_lab(build_dir) as lab:
        peer = lab.peer()
        proc = start_server(lab, peer)
        wait_for(lambda: lab.gateway.read("/tmp/plc_list.txt") is not None,
                 what="the server's first list file")
        yield lab, peer, proc
        proc.stop()


def ask(peer, gw, type_, payload=b"", want=None, src=None, timeout=3.0):
    """Sends one frame (from src, default the peer's MAC) and returns the parsed
    reply of type want, or None."""
    if src is None:
        raw = peer.ask(gw.mac, type_, payload, want=want, timeout=timeout)
    else:
        peer.drain()
        peer.send(w.build(gw.mac, src, type_, payload))
        raw = None
        deadline = time.monotonic() + timeout
        while raw is None and time.monotonic() < deadline:
            f = peer.recv(deadline - time.monotonic())
            if f is None:
                break
            p = w.parse(f)
            if p and p["dst"] == w.mac_text(w.mac_bytes(src)) and (want is None or p["type"] == want):
                raw = f
    if raw is None:
        return None
    p = w.parse(raw)
    p["raw"] = raw
    return p


def identity(ip, mac):
    return json.dumps({"plcIp": ip, "plcMac": mac}).encode()


def wait_for(predicate, timeout=5.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        v = predicate()
        if v:
            return v
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def list_lines(gw):
    data = gw.read("/tmp/plc_list.txt") or b""
    return [l + b"\r\n" for l in data.split(b"\r\n")[:-1]]


def expected_snapshot(model):
    wl0 = model["wifi"][0]
    keys = wl0["keys1"] if wl0["keySet"] == 1 else wl0["keys0"]
    keys = (keys + ["", "", "", ""])[:4]
    values = [str(model["radio"]["setting"]), str(wl0["enable"]), wl0["ssid"], str(wl0["hide"]),
              wl0["authMode"], str(wl0["auth"]), wl0["wep"], wl0["wpaPsk"], wl0["wpa"],
              str(wl0["keyIndex1"] if wl0["keySet"] == 1 else wl0["keyIndex0"])] + keys
    return dict(zip(SNAPSHOT_KEYS, values))


# -- answers ------------------------------------------------------------------

def test_discover_is_answered_with_an_offer_to_the_sender(shared):
    lab, peer, _ = shared
    r = ask(peer, lab.gateway, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER)
    assert r is not None
    assert r["raw"] == w.build(peer.mac, lab.gateway.mac, w.CONFIG_OFFER)
    assert (r["size"], r["length"], r["data_crc"], r["lease_time"]) == (29, 29, 0, 1800)


def test_request_from_a_device_that_never_discovered_gets_the_snapshot(shared):
    lab, peer, proc = shared
    stranger = "02:00:00:00:77:01"
    r = ask(peer, lab.gateway, w.CONFIG_REQ, want=w.CONFIG_ACK, src=stranger)
    assert r is not None and r["dst"] == stranger.upper()
    snap = json.loads(r["payload"])
    assert list(snap) == SNAPSHOT_KEYS
    assert snap == expected_snapshot(DEFAULT_MODEL)
    assert r["size"] == r["length"] == 29 + len(r["payload"])
    assert r["data_crc"] == w.snapshot_crc(r["payload"])
    proc.wait_log(r"Clinet 02:00:00:00:77:01 has been configured\.\.")


def test_check_gets_ok_with_the_crc_of_the_snapshot(shared):
    lab, peer, _ = shared
    ack = ask(peer, lab.gateway, w.CONFIG_REQ, want=w.CONFIG_ACK)
    ok = ask(peer, lab.gateway, w.CONFIG_CHECK, identity("10.0.3.1", "02:E0:00:00:03:01"),
             want=w.CONFIG_OK)
    assert ok is not None
    assert (ok["size"], ok["length"], ok["payload"]) == (29, 29, b"")
    assert ok["data_crc"] == ack["data_crc"] == w.snapshot_crc(ack["payload"])


def test_changed_ssid_changes_the_crc_and_the_next_ack(shared):
    lab, peer, _ = shared
    gw = lab.gateway
    before = ask(peer, gw, w.CONFIG_CHECK, b"{}", want=w.CONFIG_OK)["data_crc"]
    gw.dmctl("set", "wifi.wl0.ssid=Attic-5G")
    try:
        ok = ask(peer, gw, w.CONFIG_CHECK, b"{}", want=w.CONFIG_OK)
        ack = ask(peer, gw, w.CONFIG_REQ, want=w.CONFIG_ACK)
        assert ok["data_crc"] != before
        assert json.loads(ack["payload"])["wlSsid"] == "Attic-5G"
        assert ok["data_crc"] == ack["data_crc"] == w.snapshot_crc(ack["payload"])
    finally:
        gw.dmctl("set", "wifi.wl0.ssid=HomeNet")


# -- the list file --------------------------------------------------------------

def test_reported_device_gets_its_line_and_no_traffic(shared):
    lab, peer, _ = shared
    gw = lab.gateway
    sniff = lab.sniffer(gw)
    assert ask(peer, gw, w.CONFIG_CHECK, ID_101, want=w.CONFIG_OK) is not None
    wait_for(lambda: LINE_101 in list_lines(gw), what="the line of 00:1A:2B:3C:4D:5E")
    assert len(LINE_101) == 38
    time.sleep(1.5)
    seen = sniff.frames(0.2)
    # Only sync frames cross the gateway's port: nothing goes to 192.168.1.101.
    assert seen and all(f[12:14] == b"\x22\x46" for f in seen)


def test_merge_ignores_case_keeps_latest_and_first_report_order(shared):
    lab, peer, _ = shared
    gw = lab.gateway
    a, b, c = "02:e1:00:00:00:0a", "02:E1:00:00:00:0B", "02:E1:00:00:00:0C"
    # Each device checks in from its own MAC (one sender holds a few entries only).
    for ip, mac in (("10.1.0.1", a), ("10.1.0.2", b), ("10.1.0.3", c), ("10.1.0.9", a.upper())):
        assert ask(peer, gw, w.CONFIG_CHECK, identity(ip, mac), want=w.CONFIG_OK,
                   src="02:E2" + mac[5:])
    want = [b" 02:E1:00:00:00:0A          10.1.0.9\r\n",
            b" 02:E1:00:00:00:0B          10.1.0.2\r\n",
            b" 02:E1:00:00:00:0C          10.1.0.3\r\n"]
    wait_for(lambda: [l for l in list_lines(gw) if b"02:E1:" in l.upper()] == want,
             what="three merged lines")


def _stamp(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


def test_file_is_replaced_only_when_its_text_changes(shared):
    # Every replacement is a new file: the inode tells whether it was written.
    lab, peer, _ = shared
    gw = lab.gateway
    path = gw.path("/tmp/plc_list.txt")
    mac = "02:1D:00:00:00:01"
    assert ask(peer, gw, w.CONFIG_CHECK, identity("10.29.0.1", mac), want=w.CONFIG_OK)
    line = ("%18s %17s\r\n" % (mac, "10.29.0.1")).encode()
    wait_for(lambda: line in list_lines(gw), what="the new extender listed")
    time.sleep(1.2)   # the pass that wrote it is over
    stamp = _stamp(path)
    deadline = time.monotonic() + 3.5
    while time.monotonic() < deadline:   # idle passes and a report of the same text
        assert ask(peer, gw, w.CONFIG_CHECK, identity("10.29.0.1", mac), want=w.CONFIG_OK)
        time.sleep(0.5)
        assert _stamp(path) == stamp
    before = gw.read("/tmp/plc_list.txt")
    assert ask(peer, gw, w.CONFIG_CHECK, identity("10.29.0.2", mac), want=w.CONFIG_OK)
    wait_for(lambda: _stamp(path) != stamp, what="the list file replaced")
    assert gw.read("/tmp/plc_list.txt") == before.replace(line, line.replace(b".1\r", b".2\r"))


def test_no_entries_gives_an_empty_file(lab, server):
    gw = lab.gateway
    wait_for(lambda: gw.read("/tmp/plc_list.txt") is not None, what="the list file")
    assert gw.read("/tmp/plc_list.txt") == b""


# -- bad input ------------------------------------------------------------------

def test_non_json_check_is_answered_and_adds_nothing(shared):
    lab, peer, _ = shared
    gw = lab.gateway
    before = gw.read("/tmp/plc_list.txt")
    for payload in (b"plcIp=10.0.0.1 plcMac=02:00:00:00:00:01", b"", b'{"plcIp":"10.0.0.1"',
                    b'["plcIp","plcMac"]'):
        assert ask(peer, gw, w.CONFIG_CHECK, payload, want=w.CONFIG_OK) is not None
    time.sleep(1.2)
    assert gw.read("/tmp/plc_list.txt") == before


@pytest.mark.parametrize("type_", [2, 4, 6, 7, 0, 0xFFFF])
def test_types_the_server_does_not_answer(shared, type_):
    lab, peer, _ = shared
    gw = lab.gateway
    peer.drain()
    peer.send_sync(gw.mac, type_, b"")
    assert peer.recv(1.0) is None
    assert ask(peer, gw, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER) is not None


def test_frames_shorter_than_the_header_and_foreign_frames_are_dropped(shared):
    lab, peer, _ = shared
    gw = lab.gateway
    peer.drain()
    full = w.build(gw.mac, peer.mac, w.CONFIG_DISCOVER)
    for n in (14, 16, 20, 27):
        peer.send(full[:n])
    peer.send(w.build(gw.mac, peer.mac, w.CONFIG_DISCOVER, ethtype=0x88B5))
    assert peer.recv(1.0) is None
    # A header without its NUL, and a frame padded to the Ethernet minimum, are requests.
    assert ask(peer, gw, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER, timeout=2.0) is not None
    peer.send(full[:28])
    assert peer.recv(2.0) is not None
    peer.send(w.build(gw.mac, peer.mac, w.CONFIG_DISCOVER, pad_to=60))
    assert peer.recv(2.0) is not None


def test_mac_holding_cr_lf_is_not_recorded(shared):
    lab, peer, _ = shared
    gw = lab.gateway
    forged = identity("10.0.0.66", "AA\r\n 02:66:66:66:66:66")
    assert ask(peer, gw, w.CONFIG_CHECK, forged, want=w.CONFIG_OK) is not None
    assert ask(peer, gw, w.CONFIG_CHECK, identity("10.0.0.67\n", "02:E6:00:00:00:01"),
               want=w.CONFIG_OK) is not None
    time.sleep(1.2)
    text = gw.read("/tmp/plc_list.txt")
    assert b"66:66" not in text and b"02:E6" not in text
    assert all(l.endswith(b"\r\n") and len(l) == 38 for l in list_lines(gw))


def _rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def _flood(peer, gw, first, count, window=64):
    """CONFIG_CHECKs from count distinct MACs; returns how many were answered."""
    answered = 0
    for start in range(first, first + count, window):
        macs = set()
        for i in range(start, min(start + window, first + count)):
            mac = "02:F0:%02X:%02X:%02X:01" % ((i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF)
            macs.add(mac)
            peer.send(w.build(gw.mac, mac, w.CONFIG_CHECK, identity("10.2.%d.%d" % (i >> 8, i & 255), mac)))
        deadline = time.monotonic() + 5.0
        while macs and time.monotonic() < deadline:
            f = peer.recv(deadline - time.monotonic())
            p = w.parse(f) if f else None
            if p and p["type"] == w.CONFIG_OK and p["dst"] in macs:
                macs.discard(p["dst"])
                answered += 1
    return answered


def test_registry_stops_at_1024_entries_with_bounded_memory(lab, peer, server):
    gw = lab.gateway
    with open("/proc/%d/comm" % server.pid) as f:
        assert f.read().strip() == "wlsyn_server"
    assert _flood(peer, gw, 0, 2000) == 2000
    wait_for(lambda: len(list_lines(gw)) == 1024, what="1024 lines")
    rss_full = _rss_kib(server.pid)
    assert _flood(peer, gw, 2000, 2000) == 2000
    time.sleep(1.2)
    lines = list_lines(gw)
    assert len(lines) == 1024
    assert lines[0] == b" 02:F0:00:00:00:01          10.2.0.0\r\n"
    # 2000 more devices leave the memory where it was (allowing allocator noise;
    # AddressSanitizer's quarantine keeps freed memory, so not under it).
    with open("/proc/%d/maps" % server.pid) as f:
        sanitized = "libasan" in f.read()
    if not sanitized:
        assert _rss_kib(server.pid) - rss_full < 1024
    assert ask(peer, gw, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER) is not None
