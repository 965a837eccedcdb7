"""wlsyn_server under faults: no radio object, the data-model lock held by
another process, a link planted at the list file, and expiry on an
accelerated clock."""
import json
import os
import time

from conftest import default_model, start_server
import syncwire as w

from test_server import ask, identity, list_lines, wait_for


def test_without_a_radio_the_ack_is_empty_and_the_client_still_logged(lab, peer, server):
    gw = lab.gateway
    model = default_model()
    del model["radio"]
    gw.dmctl("import", "-", input=model)
    ack = ask(peer, gw, w.CONFIG_REQ, want=w.CONFIG_ACK)
    assert ack is not None
    assert (ack["size"], ack["length"], ack["payload"]) == (29, 29, b"")
    assert ack["data_crc"] == w.EMPTY_SNAPSHOT_CRC == 0x6F246CBF
    ok = ask(peer, gw, w.CONFIG_CHECK, b"{}", want=w.CONFIG_OK)
    assert ok["data_crc"] == 0x6F246CBF
    server.wait_log(r"Clinet %s has been configured\.\." % w.mac_text(w.mac_bytes(peer.mac)))


def test_requests_wait_for_a_held_lock_and_are_all_answered(lab, peer, server):
    gw = lab.gateway
    holder = gw.start("dmctl", ["lock", "--hold", "8"])
    holder.wait_log(r"locked", timeout=10)
    peer.drain()
    sent = []
    for i in range(3):
        src = "02:00:00:00:88:%02X" % i
        peer.send(w.build(gw.mac, src, w.CONFIG_REQ))
        sent.append((src, w.CONFIG_ACK))
        src = "02:00:00:00:89:%02X" % i
        peer.send(w.build(gw.mac, src, w.CONFIG_CHECK, identity("10.8.0.%d" % i, src)))
        sent.append((src, w.CONFIG_OK))
    replies = {}
    deadline = time.monotonic() + 40
    while len(replies) < len(sent) and time.monotonic() < deadline:
        f = peer.recv(1.0)
        p = w.parse(f) if f else None
        if p and p["src"] == w.mac_text(w.mac_bytes(gw.mac)):
            replies[p["dst"]] = p
    assert sorted((d, p["type"]) for d, p in replies.items()) == sorted(sent)
    assert holder.wait(30) == 0
    server.wait_log(r"failed to get lock, ret=-?\d+")
    # Once the hold is over the configuration is served again.
    ack = ask(peer, gw, w.CONFIG_REQ, want=w.CONFIG_ACK)
    assert json.loads(ack["payload"])["wlSsid"] == "HomeNet"
    wait_for(lambda: sum(b"02:00:00:00:89:" in l for l in list_lines(gw)) == 3,
             what="the three checks recorded")


def test_link_planted_at_the_list_file_leaves_its_target_untouched(lab, peer):
    gw = lab.gateway
    victim = gw.path("/var/victim.conf")
    with open(victim, "wb") as f:
        f.write(b"keep me\n")
    os.symlink("/var/victim.conf", gw.path("/tmp/plc_list.txt"))
    proc = start_server(lab, peer)
    try:
        assert ask(peer, gw, w.CONFIG_CHECK, identity("192.168.1.101", "00:1A:2B:3C:4D:5E"),
                   want=w.CONFIG_OK)
        wait_for(lambda: gw.read("/tmp/plc_list.txt") == b" 00:1A:2B:3C:4D:5E     192.168.1.101\r\n",
                 what="the list file")
        assert not os.path.islink(gw.path("/tmp/plc_list.txt"))
        with open(victim, "rb") as f:
            assert f.read() == b"keep me\n"
    finally:
        proc.stop()


def test_entries_expire_after_the_lease_on_an_accelerated_clock(lab, peer):
    # At 100 times the real rate the 1800 s lease runs out in about 18 s.
    gw = lab.gateway
    proc = start_server(lab, peer, faketime_speed=100)
    try:
        a, b = "02:EA:00:00:00:0A", "02:EA:00:00:00:0B"
        line_a = b" %s          10.9.0.1\r\n" % a.encode()
        line_b = b" %s          10.9.0.2\r\n" % b.encode()
        path = gw.path("/tmp/plc_list.txt")
        inode = lambda: os.stat(path).st_ino   # every replacement is a new file
        assert ask(peer, gw, w.CONFIG_CHECK, identity("10.9.0.1", a), want=w.CONFIG_OK)
        wait_for(lambda: line_a in list_lines(gw), what="A listed")
        listed_a = inode()
        time.sleep(9)   # about 900 s on the server's clock: idle passes, nothing written
        assert line_a in list_lines(gw)
        assert inode() == listed_a
        assert ask(peer, gw, w.CONFIG_CHECK, identity("10.9.0.2", b), want=w.CONFIG_OK)
        wait_for(lambda: line_b in list_lines(gw), what="B listed")
        listed_ab = inode()
        assert listed_ab != listed_a
        # A goes first, while B, reported about 900 s later, is still listed:
        # the expiry is a change, so the file is replaced.
        wait_for(lambda: line_a not in list_lines(gw), timeout=60, what="A to expire")
        assert list_lines(gw) == [line_b]
        listed_b = inode()
        assert listed_b != listed_ab
        proc.wait_log(r"Device %s time expired\." % a)
        time.sleep(2)   # about 200 s: B still listed, the file left alone
        assert inode() == listed_b
        wait_for(lambda: list_lines(gw) == [], timeout=60, what="B to expire")
        assert inode() != listed_b
        proc.wait_log(r"Device %s time expired\." % b)
    finally:
        proc.stop()
