"""Lossy links in lanlab: an extender behind impair_relay.py, which loses,
duplicates and reorders frames as powerline links do. A strict extender
still ends with the gateway's settings in flash, change after change; a plain
one keeps the plain protocol's pace (no request is sent again early). Final
state read with `dmctl export --flash`."""
import time

from test_sync_support import (BUILD_DIR, EXTENDER, GATEWAY, changed_model, export, make_lab,
                               require_lab, setup_device, start_client, start_server,
                               synced_view, wait_until)
import syncwire as w

KEY = "6c" * 32


def secured(model, mode="strict"):
    m = dict(model)
    m["sync"] = dict(model["sync"], mode=mode, key=KEY)
    return m


def lossy_lab(**link):
    require_lab()
    return make_lab(BUILD_DIR, extenders=1, peer=True, impair={"ex0": link})


def in_step(gw, ex):
    want = synced_view(export(gw))
    return synced_view(export(ex, flash=True)) == want


def test_relay_loses_duplicates_and_reorders_as_set():
    """What the relay does to a numbered stream: each frame that arrives is
    one that was sent, the counts add up with the relay's own, and the three
    impairments all show."""
    with lossy_lab(loss=0.3, dup=0.2, reorder=0.3, reorder_ms=5, seed=11) as lb:
        ex = lb.extenders[0]
        tx = lb.peer()
        rx = lanlab_peer(lb, ex)
        sent = 400
        for i in range(sent):
            tx.send(w.build(ex.mac, tx.mac, w.CONFIG_CHECK, b"seq=%06d" % i))
            time.sleep(0.0005)
        got = []
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            f = rx.recv(0.3)
            if f is None:
                continue
            p = w.parse(f)
            if p["type"] == w.CONFIG_CHECK and p["payload"].startswith(b"seq="):
                got.append(int(p["payload"][4:10]))
        stats = lb.impairment_stats("ex0")["directions"]["far>near"]
        # The relay may also see a few frames of the link itself (not ours).
        other = stats["seen"] - sent
        assert 0 <= other < 10
        assert set(got) <= set(range(sent))
        assert stats["dropped"] > 0.2 * sent and stats["duplicated"] > 0.1 * sent
        lost = sent - len(set(got))                         # the lost ones are missing
        assert stats["dropped"] - other <= lost <= stats["dropped"]
        copies = len(got) - len(set(got))                   # the copies are there
        assert stats["duplicated"] - other <= copies <= stats["duplicated"]
        assert any(b < a for a, b in zip(got, got[1:]))    # and some overtook others


def lanlab_peer(lb, dev):
    """A raw socket on dev's br0 (the extender's side of the impaired link)."""
    import lanlab
    p = lanlab.RawPeer(dev)
    lb._peers.append(p)
    return p


def test_strict_extender_behind_a_lossy_link_ends_with_the_gateways_settings():
    """30 % of the frames each way lost, some duplicated and reordered: the
    extender syncs and follows three changes into its flash; the relay did
    drop frames both ways all along."""
    with lossy_lab(loss=0.3, dup=0.05, reorder=0.1, jitter_ms=3, seed=27) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, secured(GATEWAY))
        setup_device(ex, secured(EXTENDER[0]))
        start_server(gw)
        client = start_client(ex)
        wait_until(lambda: in_step(gw, ex), 60, interval=0.1, what="extender in step")
        for i in range(3):
            new = changed_model(export(gw), ssid="Lossy-%d" % i, wpaPsk="lossy-psk-%d-7f6e5d" % i)
            gw.dmctl("import", "-", input=new)
            gw.dmctl("save")
            wait_until(lambda: in_step(gw, ex), 30, interval=0.05, what="change %d saved" % i)
            assert synced_view(export(ex)) == synced_view(export(gw))
        stats = lb.impairment_stats("ex0")["directions"]
        assert stats["near>far"]["dropped"] > 0 and stats["far>near"]["dropped"] > 0
        assert client.alive()


def test_plain_extender_behind_a_lossy_link_keeps_the_plain_pace():
    """In `off` nothing is sent again early: the extender's CONFIG_REQ and
    CONFIG_CHECK frames stay about 5 s apart however many answers are lost,
    and it still ends in step."""
    with lossy_lab(loss=0.3, seed=5) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, GATEWAY)
        setup_device(ex, EXTENDER[0])
        sniff = lb.sniffer(ex)   # the extender's side of the relay: all it sends
        start_server(gw)
        start_client(ex)
        wait_until(lambda: in_step(gw, ex), 90, interval=0.2, what="extender in step")
        seen = []
        t_end = time.monotonic() + 16
        while time.monotonic() < t_end:
            f = sniff.recv(0.5)
            if f is None or len(f) < 28 or f[12:14] != b"\x22\x46" or f[6:12] != w.mac_bytes(ex.mac):
                continue
            t = w.parse(f)["type"]
            if t in (w.CONFIG_REQ, w.CONFIG_CHECK):
                seen.append(time.monotonic())
        assert len(seen) >= 3
        gaps = [b - a for a, b in zip(seen, seen[1:])]
        assert min(gaps) > 4.5, gaps
