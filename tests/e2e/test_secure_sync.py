"""Secured sync in lanlab with the real daemons: a gateway and extenders in
`strict` sync and follow a change, nothing secret crosses the LAN, a host
without the key can neither read nor push, captured frames replayed or altered
change nothing, a wrong key is said, and `mixed` serves old and new extenders.
Final state read with `dmctl export --flash`."""
import os
import time

from test_sync_support import (EXTENDER, GATEWAY, SER_MAC_FILE, changed_model, export, flash_stat,
                               lab, setup_device, snapshot_text, start_client, start_server,
                               synced_view, wait_until, wl0)
import syncwire as w

KEY = "5e" * 16 + "c0ffee" * 4 + "a1b2c3d4"            # 64 hex digits
OTHER_KEY = "17" * 32
SEC_DISCOVER, SEC_OFFER, SEC_REQ, SEC_ACK, SEC_CHECK, SEC_OK, SEC_NOTIFY = range(17, 24)
SYNC_DEADLINE = 15.0


def secured(model, mode="strict", key=KEY):
    m = dict(model)
    m["sync"] = dict(model["sync"], mode=mode, **({"key": key} if key else {}))
    return m


def synced(gw, ex):
    want = synced_view(export(gw))
    return synced_view(export(ex)) == want and synced_view(export(ex, flash=True)) == want


def secrets_of(*models):
    out = set()
    for m in models:
        v = wl0(m)
        out.add(v["wpaPsk"])
        out.update(k for k in v["keys1"] + v["keys0"] if k)
    return out


def sync_types(frames):
    return [w.parse(f)["type"] for f in frames if len(f) >= 28 and f[12:14] == b"\x22\x46"]


def wait_saved(ex, ssid, psk, timeout=30):
    t0 = time.monotonic()
    wait_until(lambda: wl0(export(ex, flash=True))["ssid"] == ssid and
               wl0(export(ex, flash=True))["wpaPsk"] == psk, timeout, interval=0.05,
               what="%s saving %s" % (ex.name, ssid))
    return time.monotonic() - t0


def forged_secured(dst, src, type_, size=120):
    """A frame of a secured type with random bytes after the header: what a
    host without the key can make."""
    body = b"\x01" + os.urandom(size - 29)
    return w.build(dst, src, type_, body, nul=False)


def test_strict_gateway_and_extenders_sync_follow_a_change_and_leak_nothing(tmp_path):
    with lab(extenders=2) as lb:
        gw, exs = lb.gateway, lb.extenders
        cap = lb.capture(gw, str(tmp_path / "gw.pcap"))
        setup_device(gw, secured(GATEWAY))
        for ex, model in zip(exs, EXTENDER):
            setup_device(ex, secured(model))
        start_server(gw)
        for ex in exs:
            start_client(ex)
        for ex in exs:
            wait_until(lambda: synced(gw, ex), SYNC_DEADLINE, what="%s in step" % ex.name)

        new = changed_model(export(gw), ssid="Strict-2", wpaPsk="gw-Strict-NEW-9a8b7c")
        gw.dmctl("import", "-", input=new)
        gw.dmctl("save")
        for ex in exs:
            took = wait_saved(ex, "Strict-2", "gw-Strict-NEW-9a8b7c")
            print("%s: change saved within %.2f s" % (ex.name, took))
            assert synced_view(export(ex, flash=True)) == synced_view(export(gw))
        time.sleep(0.5)
        cap.stop()

        raw = open(str(tmp_path / "gw.pcap"), "rb").read()
        assert len(raw) > 2000
        for secret in secrets_of(GATEWAY, new, *EXTENDER) | {KEY, bytes.fromhex(KEY)}:
            s = secret if isinstance(secret, bytes) else secret.encode()
            assert s not in raw, "a secret crossed the LAN"
        # Only secured types went over the wire: strict speaks nothing plain.
        from pcapfile import read_pcap  # noqa: E402  (tools/lanlab)
        types = set(sync_types([f for _, f in read_pcap(str(tmp_path / "gw.pcap"))]))
        assert types and types <= set(range(17, 24)), types
        assert SEC_NOTIFY in types


def wakeups(proc):
    """How often the process has been put on a CPU (/proc/PID/schedstat)."""
    with open("/proc/%d/schedstat" % proc.pid) as f:
        return int(f.read().split()[2])


def test_an_idle_strict_gateway_sleeps_until_its_model_changes_then_notifies():
    """The server learns of a change from the platform (the local platform's
    watch of its state folder): idle, it does not wake to look for one, and a
    change that another process saves sends SEC_NOTIFY, with its four copies
    a second apart, without any request."""
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, secured(GATEWAY))
        sniff = lb.sniffer(ex)
        server = start_server(gw)
        time.sleep(2)            # its first passes: settings read, files written
        before = wakeups(server)
        time.sleep(8)
        # Looking on a timer it woke at least once a second, for a lock and a read.
        assert wakeups(server) - before <= 2
        sniff.frames(0)
        gw.dmctl("set", "wifi.wl0.ssid=Noticed", "--save")
        notices = [f for f in sniff.frames(6.0) if len(f) >= 28 and f[12:14] == b"\x22\x46" and
                   f[6:12] == w.mac_bytes(gw.mac) and w.parse(f)["type"] == SEC_NOTIFY]
        assert len(notices) == 5
        assert all(f[:6] == b"\xff" * 6 for f in notices)


def test_strict_hostile_peer_reads_nothing_and_pushes_nothing():
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, secured(GATEWAY))
        setup_device(ex, secured(EXTENDER[0]))
        sniff_gw = lb.sniffer(gw)
        start_server(gw)
        client = start_client(ex)
        wait_until(lambda: synced(gw, ex), SYNC_DEADLINE, what="extender in step")
        peer = lb.peer()

        # No answer to plain requests, nor to forged secured ones.
        for t in (w.CONFIG_DISCOVER, w.CONFIG_REQ, w.CONFIG_CHECK):
            assert peer.ask(gw.mac, t, b"{}", timeout=1.5) is None, t
        for t in (SEC_DISCOVER, SEC_REQ, SEC_CHECK):
            peer.drain()
            peer.send(forged_secured(gw.mac, peer.mac, t))
            peer.send(forged_secured(w.BROADCAST, peer.mac, t))
            assert next_from(peer, gw.mac, 1.5) is None, t

        # Forged answers and offers, plain and secured, from the peer and in
        # the gateway's name: the extender keeps its settings and saves nothing.
        before, stat = export(ex, flash=True), flash_stat(ex)
        evil = snapshot_text("EvilNet", psk="evil-psk-0000")
        for src in (peer.mac, gw.mac):
            for t, payload in ((w.CONFIG_OFFER, b""), (w.CONFIG_ACK, evil), (w.CONFIG_OK, b"")):
                peer.send(w.build(ex.mac, src, t, payload, crc=0x1234))
            for t in (SEC_OFFER, SEC_ACK, SEC_OK, SEC_NOTIFY):
                peer.send(forged_secured(ex.mac, src, t, size=600))
        time.sleep(6)   # beyond one check period
        assert export(ex, flash=True) == before and flash_stat(ex) == stat
        assert "Drop secured frame type 20" in client.log_text()

        # A captured SEC_REQ replayed makes the gateway answer (the control),
        # the same frame with any one byte flipped is dropped.
        sniff_ex = lb.sniffer(ex)
        sec_req = first_of(sniff_ex, SEC_REQ, src=ex.mac, timeout=0) or trigger_req(gw, ex, sniff_ex)
        assert sec_req is not None
        positions = [6, 11, 14, 15, 19, 23, 27, 28, 29, 52, len(sec_req) // 2, len(sec_req) - 1]
        for pos in [None] + positions:
            frame = bytearray(sec_req)
            if pos is not None:
                frame[pos] ^= 0x01
            sniff_gw.drain()
            peer.send(bytes(frame))
            answer = first_of(sniff_gw, SEC_ACK, src=gw.mac, timeout=1.2)
            if pos is None:
                assert answer is not None, "the unaltered replay is answered"
                old_ack = answer
            else:
                assert answer is None, "flipped byte %d answered" % pos

        # A captured SEC_ACK replayed after a later change changes nothing.
        gw.dmctl("set", "wifi.wl0.ssid=After-Change")
        gw.dmctl("save")
        wait_until(lambda: wl0(export(ex, flash=True))["ssid"] == "After-Change", 15,
                   what="extender following the change")
        stat = flash_stat(ex)
        for _ in range(3):
            peer.send(old_ack)
            time.sleep(0.3)
        time.sleep(6)
        assert wl0(export(ex, flash=True))["ssid"] == "After-Change"
        assert wl0(export(ex))["ssid"] == "After-Change"
        assert flash_stat(ex) == stat


def next_from(peer, mac, timeout):
    deadline = time.monotonic() + timeout
    while True:
        f = peer.recv(max(0.0, deadline - time.monotonic()))
        if f is None:
            return None
        p = w.parse(f)
        if p and p["src"] == w.mac_text(w.mac_bytes(mac)) and p["ethtype"] == w.ETHTYPE:
            return f


def first_of(sniff, type_, src, timeout):
    deadline = time.monotonic() + timeout
    want = w.mac_text(w.mac_bytes(src))
    while True:
        f = sniff.recv(max(0.01, deadline - time.monotonic()))
        if f is None:
            return None
        p = w.parse(f)
        if p and p["ethtype"] == w.ETHTYPE and p["type"] == type_ and p["src"] == want:
            return f


def trigger_req(gw, ex, sniff_ex):
    """A change on the gateway makes the extender send a SEC_REQ at once."""
    gw.dmctl("set", "wifi.wl0.ssid=Trigger-Req")
    return first_of(sniff_ex, SEC_REQ, src=ex.mac, timeout=10)


def test_wrong_key_and_no_key_do_not_sync_and_say_why():
    with lab(extenders=2) as lb:
        gw, (wrong, nokey) = lb.gateway, lb.extenders
        setup_device(gw, secured(GATEWAY))
        setup_device(wrong, secured(EXTENDER[0], key=OTHER_KEY))
        setup_device(nokey, secured(EXTENDER[1], key=None))
        before = [export(d, flash=True) for d in (wrong, nokey)]
        start_server(gw)
        cw, cn = start_client(wrong), start_client(nokey)
        # The gateway drops its requests unanswered: it says that nobody answers.
        cw.wait_log("No secured configuration server answers", timeout=25)
        cn.wait_log("no sync.key is set: not syncing", timeout=10)
        # Its broadcast notices of two changes do not open: the key is named.
        for ssid in ("Change-1", "Change-2"):
            gw.dmctl("set", "wifi.wl0.ssid=" + ssid)
            time.sleep(2.5)
        cw.wait_log("wrong key", timeout=5)
        time.sleep(3)
        assert [export(d, flash=True) for d in (wrong, nokey)] == before
        assert cw.log_text().count("wrong key") == 1
        assert cw.log_text().count("No secured configuration server answers") == 1
        assert cn.log_text().count("not syncing") == 1
        assert OTHER_KEY not in cw.log_text() and KEY not in cw.log_text()

        # The right key, set while the client runs, is taken without a restart.
        wrong.dmctl("set", "sync.key=-", input=KEY + "\n")
        wait_until(lambda: synced(gw, wrong), SYNC_DEADLINE, what="extender after the key change")

        # Taken away again: it stops syncing, and its status file no longer
        # names the gateway.
        wait_until(lambda: wrong.read(SER_MAC_FILE) is not None, 10, what="status file")
        wrong.dmctl("set", "sync.key=-", input="\n")   # empty: no key
        cw.wait_log("no sync.key is set: not syncing", timeout=10)
        wait_until(lambda: wrong.read(SER_MAC_FILE) is None, 10, what="status file removed")


def test_mixed_gateway_serves_a_plain_and_a_secured_extender(tmp_path):
    with lab(extenders=2) as lb:
        gw, (plain, sec) = lb.gateway, lb.extenders
        setup_device(gw, secured(GATEWAY, mode="mixed"))
        setup_device(plain, EXTENDER[0])                      # today's client, off
        setup_device(sec, secured(EXTENDER[1], mode="mixed"))
        sniff = lb.sniffer(sec)
        start_server(gw)
        start_client(plain)
        start_client(sec)
        for ex in (plain, sec):
            wait_until(lambda: synced(gw, ex), SYNC_DEADLINE + 5, what="%s in step" % ex.name)
        gw.dmctl("set", "wifi.wl0.ssid=Mixed-2")
        gw.dmctl("save")
        for ex in (plain, sec):
            wait_until(lambda: wl0(export(ex, flash=True))["ssid"] == "Mixed-2", 15,
                       what="%s following" % ex.name)
        # The secured extender asks secured: after discovery, no plain request.
        types = sync_types([f for f in sniff.frames(6.0)
                            if f[6:12] == w.mac_bytes(sec.mac)])
        assert types and set(types) <= {SEC_CHECK, SEC_REQ, SEC_DISCOVER, w.CONFIG_DISCOVER}, types
        assert SEC_CHECK in types
