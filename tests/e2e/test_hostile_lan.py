"""A hostile host on the LAN against the real wlsyn_server and wlsyn_client in
lanlab: the raw peer speaks the protocol as any host can, and the daemons do
no more than the protocol allows. Values no radio accepts stay out of flash,
replayed answers do not wear the flash, invented identities do not crowd real
extenders out of the list, received bytes do not reach a log raw."""
import json
import struct
import subprocess
import threading
import time

import lanlab
import syncwire
from test_sync_support import (APPLIED, EXTENDER, GATEWAY, changed_model, export, flash_stat, lab,
                               next_frame, setup_device, start_client, start_server, synced_view,
                               wait_until)

REJECTED = "is not a value the radio accepts, nothing applied"
UNCHANGED = "configuration unchanged and saved already, nothing stored"


def _follow(lb):
    gw, ex = lb.gateway, lb.extenders[0]
    setup_device(gw, GATEWAY)
    setup_device(ex, EXTENDER[0])
    server = start_server(gw)
    client = start_client(ex)
    client.wait_log(APPLIED, timeout=20)
    wait_until(lambda: synced_view(export(ex, flash=True)) == synced_view(export(gw)), 10,
               what="gateway settings saved on the extender")
    return gw, ex, server, client


def _members(**changes):
    members = [["wlRadio", "1"], ["wlEnbl", "1"], ["wlSsid", "PeerNet"], ["wlHide", "0"],
               ["wlAuthMode", "psk2"], ["wlAuth", "0"], ["wlWep", "disabled"],
               ["wlWpaPsk", "peer-psk-0000"], ["wlWpa", "aes"], ["wlKeyIndex", "1"],
               ["wlKey1", "abcde"], ["wlKey2", ""], ["wlKey3", ""], ["wlKey4", ""]]
    for m in members:
        if m[0] in changes:
            m[1] = changes[m[0]]
    return members


def _snapshot_bytes(members):
    """A snapshot text as bytes; str values are JSON-escaped, bytes values go
    in raw (so a value can hold bytes that are not UTF-8)."""
    out = b"{"
    for i, (k, v) in enumerate(members):
        raw = v if isinstance(v, bytes) else json.dumps(v)[1:-1].encode()
        out += (b"," if i else b"") + b'"' + k.encode() + b'":"' + raw + b'"'
    return out + b"}"


def _serve_once(peer, ex, payload, crc):
    """Becomes the extender's server: an offer, then the ACK in answer to its
    CONFIG_REQ."""
    peer.drain()
    peer.send_sync(ex.mac, syncwire.CONFIG_OFFER)
    req = next_frame(peer, 10, src=ex.mac.upper(), type=syncwire.CONFIG_REQ)
    assert req is not None and req["dst"] == peer.mac.upper()
    peer.send_sync(ex.mac, syncwire.CONFIG_ACK, payload, crc=crc)


def _export_bytes(dev, flash=False):
    args = [dev.resolve("dmctl"), "--state-dir", dev.state_dir, "export", "--secrets"]
    if flash:
        args.append("--flash")
    r = subprocess.run(args, capture_output=True, env=dev.env(inside=False), timeout=30,
                       check=True)
    return r.stdout


def test_forged_ack_with_a_bad_slot_leaves_model_and_flash_unchanged():
    bad = [
        ("wlSsid", "Evil\nNet\x1b[2J"),
        ("wlWpaPsk", "abc"),
        ("wlAuthMode", "psk2;reboot"),
        ("wlSsid", b"Not\xffUtf8\xc3"),
        ("wlEnbl", "-5"),
        ("wlKeyIndex", "-7"),
        ("wlKey1", "bad"),
    ]
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        peer = lb.peer()
        model, flash, fstat = export(ex), export(ex, flash=True), flash_stat(ex)
        for n, (slot, value) in enumerate(bad, 1):
            payload = _snapshot_bytes(_members(**{slot: value}))
            _serve_once(peer, ex, payload, crc=0x1000 + n)
            client.wait_log("received %s %s" % (slot, REJECTED), timeout=10,
                            count=sum(1 for s, _ in bad[:n] if s == slot))
        assert export(ex) == model
        assert export(ex, flash=True) == flash
        assert flash_stat(ex) == fstat
        for f in (False, True):
            _export_bytes(ex, flash=f).decode("utf-8")   # strict: valid UTF-8
        # No value of a rejected slot in the log.
        log = client.log_text()
        for needle in ("Evil", "psk2;reboot", "NotUtf8"):
            lines = [ln for ln in log.splitlines() if needle in ln]
            assert all("recvData->msgbuf" in ln for ln in lines), lines

        # The same server with good values is applied.
        _serve_once(peer, ex, _snapshot_bytes(_members(wlSsid="PeerNet-Good")), crc=0x2000)
        wait_until(lambda: export(ex, flash=True)["wifi"][0]["ssid"] == "PeerNet-Good", 10,
                   what="good snapshot saved")


def test_replayed_ack_causes_no_flash_save_and_a_change_one():
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        peer = lb.peer()
        # The gateway's own answer, as a LAN host would capture it.
        ack = peer.ask(gw.mac, syncwire.CONFIG_REQ, want=syncwire.CONFIG_ACK)
        assert ack is not None
        p = syncwire.parse(ack)
        fstat = flash_stat(ex)
        replays = 12
        for n in range(1, replays + 1):
            _serve_once(peer, ex, p["payload"], crc=p["data_crc"])
            client.wait_log(UNCHANGED, timeout=10, count=n)
        assert flash_stat(ex) == fstat, "a replayed ACK saved to flash"

        # A real change is saved, once: its replays save nothing more.
        changed = _snapshot_bytes(_members(wlSsid="ChangedOnce"))
        _serve_once(peer, ex, changed, crc=0x3000)
        wait_until(lambda: export(ex, flash=True)["wifi"][0]["ssid"] == "ChangedOnce", 10,
                   what="change saved")
        changed_stat = flash_stat(ex)
        assert changed_stat != fstat
        for n in range(1, 4):
            _serve_once(peer, ex, changed, crc=0x3000)
            client.wait_log(UNCHANGED, timeout=10, count=replays + n)
        assert flash_stat(ex) == changed_stat


def test_flood_of_invented_identities_from_one_sender_leaves_a_real_extender_listed():
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, GATEWAY)
        setup_device(ex, EXTENDER[0])
        server = start_server(gw)
        peer = lb.peer()
        junk = [("<svg/onload=1>", "02:00:00:00:66:01"), ("10.0.0.66", "not-a-mac"),
                ("999.999.999.999", "02:00:00:00:66:02")]
        for ip, mac in junk:
            peer.send_sync(gw.mac, syncwire.CONFIG_CHECK,
                           json.dumps({"plcIp": ip, "plcMac": mac}))
        for i in range(1024):
            ident = {"plcIp": "10.66.%d.%d" % (i >> 8, i & 255),
                     "plcMac": "02:66:00:00:%02X:%02X" % (i >> 8, i & 255)}
            peer.send_sync(gw.mac, syncwire.CONFIG_CHECK, json.dumps(ident))
            if i % 64 == 63:   # let the server catch up: none lost in its queue
                server.wait_log(r"Receive CONFIG_CHECK\.", count=len(junk) + i + 1, timeout=30)

        start_client(ex)
        plc_mac = EXTENDER[0]["plc"][0]["macAddress"].upper()
        text, _ = wait_until(lambda: (gw.read("/tmp/plc_list.txt") or b"").decode()
                             if plc_mac in (gw.read("/tmp/plc_list.txt") or b"").decode()
                             else None, 30, what="real extender listed")
        lines = text.split("\r\n")[:-1]
        assert sum(1 for ln in lines if "02:66:00:00" in ln) == 4
        for ip, mac in junk:
            assert ip not in text and mac not in text
        assert any(ln.split() == [plc_mac, ex.ip] for ln in lines), text


def test_escapes_and_cr_lf_in_a_payload_reach_no_log():
    nasty = "{\"plcIp\":\"10.0.0.9\x1b[2J\r\nforged: line\x9b" + "31m\x07\",\"plcMac\":\"x\"}"
    with lab(extenders=1) as lb:
        gw, ex, server, client = _follow(lb)
        peer = lb.peer()
        raw = nasty.encode("latin-1")
        peer.send_sync(gw.mac, syncwire.CONFIG_CHECK, raw)
        peer.send_sync(ex.mac, syncwire.CONFIG_OFFER, raw)
        server.wait_log(r"Receive Msg = .*forged: line", timeout=10)
        client.wait_log(r"recvData->msgbuf = .*forged: line", timeout=10)
        time.sleep(0.5)
        for proc in (server, client):
            with open(proc.log_path, "rb") as f:
                data = f.read()
            for bad in (b"\x1b", b"\r", b"\x9b", b"\x07"):
                assert bad not in data, (proc.name, bad)
            assert b"\nforged: line" not in data


def _tagged(frame, tpid, tci):
    """The frame with an 802.1Q (0x8100) or 802.1ad (0x88a8) tag after the MACs."""
    return frame[:12] + struct.pack("!HH", tpid, tci) + frame[12:]


def test_tagged_requests_and_frames_for_other_macs_get_no_answer():
    # This kernel has no VLAN devices: the tag is taken off on receive and the
    # frame reaches the daemons' sockets as one for another host.
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, GATEWAY)
        setup_device(ex, EXTENDER[0])
        server = start_server(gw)
        peer = lb.peer()
        lanlab._run(["ip", "-n", gw.ns, "link", "set", "br0", "promisc", "on"])
        req = syncwire.build(gw.mac, peer.mac, syncwire.CONFIG_REQ)
        other = syncwire.build("02:00:00:00:99:99", peer.mac, syncwire.CONFIG_REQ)

        def answered(frame):
            peer.drain()
            peer.send(frame)
            return next_frame(peer, 1.5, src=gw.mac.upper(), type=syncwire.CONFIG_ACK) is not None

        assert answered(req)
        assert answered(_tagged(req, 0x8100, 0xA000))   # priority only, VLAN 0: this LAN
        for frame in (_tagged(req, 0x8100, 99), _tagged(req, 0x88A8, 4000),
                      _tagged(req, 0x8100, 0xE000 | 99), other):
            assert not answered(frame), frame[:18].hex()
        assert answered(req)
        assert server.log_text().count("Receive CONFIG_REQ.") == 3

        # The client likewise: an offer tagged, or for another MAC, moves nothing.
        client = start_client(ex)
        client.wait_log(APPLIED, timeout=20)
        lanlab._run(["ip", "-n", ex.ns, "link", "set", "br0", "promisc", "on"])
        offer = syncwire.build(ex.mac, peer.mac, syncwire.CONFIG_OFFER)
        for frame in (_tagged(offer, 0x8100, 99), _tagged(offer, 0x88A8, 4000),
                      syncwire.build("02:00:00:00:99:98", peer.mac, syncwire.CONFIG_OFFER)):
            peer.drain()
            peer.send(frame)
            assert next_frame(peer, 6, src=ex.mac.upper(), type=syncwire.CONFIG_REQ) is None
        assert "Receive CONFIG_OFFER." not in client.log_text().split(APPLIED, 1)[1]


def _gateway_crc(peer, gw):
    ack = peer.ask(gw.mac, syncwire.CONFIG_REQ, want=syncwire.CONFIG_ACK)
    assert ack is not None
    return syncwire.parse(ack)["data_crc"]


def _change_and_time(gw, ex, ssid):
    """Changes the gateway's SSID; seconds until the extender's flash has it."""
    setup_device(gw, changed_model(GATEWAY, ssid=ssid))
    _, took = wait_until(lambda: export(ex, flash=True)["wifi"][0]["ssid"] == ssid, 30,
                         interval=0.05, what="gateway change on the extender")
    return took


def test_forged_oks_from_the_gateway_mac_do_not_delay_a_change():
    with lab(extenders=1) as lb:
        gw, ex, _, client = _follow(lb)
        peer = lb.peer()
        # The LAN switch does not learn from the attacker's port, so frames
        # forged with the gateway's MAC do not also divert its traffic.
        port = "p%d" % lb.devices.index(lb.peer_device)
        lanlab._run(["ip", "-n", lb.lan_ns, "link", "set", "dev", port, "type", "bridge_slave",
                     "learning", "off"])
        crc = _gateway_crc(peer, gw)
        ok = syncwire.build(ex.mac, gw.mac, syncwire.CONFIG_OK, crc=crc)

        # Twelve forged OKs within 10 ms, then the gateway changes.
        for _ in range(12):
            peer.send(ok)
        client.wait_log(r"Ignore CONFIG_OK: no request outstanding\.", count=11, timeout=5)
        burst = _change_and_time(gw, ex, "AfterTheBurst")
        assert burst < 10, burst

        # Forged OKs with the current CRC twice a second, then the gateway changes.
        crc = _gateway_crc(peer, gw)
        ok = syncwire.build(ex.mac, gw.mac, syncwire.CONFIG_OK, crc=crc)
        stop = threading.Event()

        def stream():
            while not stop.wait(0.5):
                peer.send(ok)

        t = threading.Thread(target=stream)
        t.start()
        try:
            time.sleep(6)
            streamed = _change_and_time(gw, ex, "DuringTheStream")
        finally:
            stop.set()
            t.join()
        assert streamed < 10, streamed
        print("gateway change reached the extender: %.1f s after a burst of 12 forged OKs, "
              "%.1f s under forged OKs at 2/s" % (burst, streamed))
