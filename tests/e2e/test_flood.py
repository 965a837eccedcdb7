"""Flood drills.

An extra device sends wlsyn_server 20,000 frames a second for 30 s (garbage,
frames cut below the 28-byte header, CONFIG_CHECKs from random MACs reporting
random identities, CONFIG_REQs, over-long payloads) while two real extenders
run. Afterwards: both extenders follow a settings change, the server's memory
stays under a fixed bound, its list file holds at most 1024 entries, and it
answers DISCOVER, REQ and CHECK as before. The rate held and the memory
figures are printed, not asserted (the fixed memory bound is).

An extender switched to strict at run time is sent plain frames (the types a
plain or mixed extender reads) at up to 40,000 a second: its link's kernel
filter, put on again for the new mode, drops them before they take room in
its socket's queue, and a change made on the gateway meanwhile reaches its
data model and flash.
"""
import os
import random
import struct
import time

import syncwire
from conftest import start_server as start_answering_server
from test_drill_faults import (all_running, change_gateway, cpu_seconds, server_answers,
                               wait_in_step)
from test_secure_sync import secured, wait_saved
from test_sync_support import EXTENDER, GATEWAY, changed_model, export, lab, setup_device, \
    start_client

RATE = 20000            # frames per second
DURATION = 30.0         # seconds
POOL = 20000            # distinct frames, sent in turn
SRC_MACS = 4096         # sender MACs (bounds what the LAN bridge learns)
MEMORY_BOUND_KIB = 64 * 1024
REGISTRY_MAX = 1024


def _rand_mac(rng, local=True):
    b = bytearray(rng.getrandbits(8) for _ in range(6))
    b[0] = (b[0] & 0xFC) | (0x02 if local else 0)   # unicast (locally administered)
    return bytes(b)


def flood_frames(gw_mac, seed=2246):
    """POOL frames to gw_mac, a fixed mix; (frames, counts by kind)."""
    rng = random.Random(seed)
    dst = syncwire.mac_bytes(gw_mac)
    srcs = [_rand_mac(rng) for _ in range(SRC_MACS)]
    eth = struct.pack("!H", syncwire.ETHTYPE)
    frames, kinds = [], {}

    def add(kind, frame):
        frames.append(frame)
        kinds[kind] = kinds.get(kind, 0) + 1

    for i in range(POOL):
        src = srcs[i % SRC_MACS]
        r = i % 20
        if r < 8:        # valid CONFIG_CHECK: random identity, random sender
            ident = '{"plcIp":"10.%d.%d.%d","plcMac":"%s"}' % (
                rng.randrange(256), rng.randrange(256), rng.randrange(1, 255),
                syncwire.mac_text(_rand_mac(rng, local=False)))
            add("check", syncwire.build(dst, src, syncwire.CONFIG_CHECK, ident))
        elif r < 11:     # CONFIG_REQ
            add("req", syncwire.build(dst, src, syncwire.CONFIG_REQ))
        elif r < 15:     # garbage after a sync header's first 14 bytes
            n = rng.randrange(28, 1515)
            add("garbage", dst + src + eth + bytes(rng.getrandbits(8) for _ in range(n - 14)))
        elif r < 18:     # cut below the header
            n = rng.randrange(14, 28)
            full = syncwire.build(dst, src, syncwire.CONFIG_CHECK, "{}")
            add("short", full[:n])
        elif r == 18:    # a full-size frame (1514 bytes) without a NUL, random header fields
            body = bytes(rng.choice(b'{}":,plcMacIp0123456789') for _ in range(1514 - 28))
            add("no_nul", syncwire.build(dst, src, rng.choice((1, 3, 5)), body, nul=False,
                                         lease=rng.getrandbits(32), length=rng.getrandbits(32),
                                         crc=rng.getrandbits(32)))
        else:            # identities that must not be recorded, and unknown types
            bad = ('{"plcIp":"10.0.0.1\\r\\n","plcMac":"02:00:00:00:00:01"}',
                   '{"plcIp":"' + "9" * 1000 + '","plcMac":"' + "A" * 300 + '"}',
                   '{"plcIp":1,"plcMac":["x"]}', "not json at all")[i % 4]
            t = syncwire.CONFIG_CHECK if i % 3 else rng.choice((0, 2, 4, 6, 7, 0xFFFF))
            add("bad_identity", syncwire.build(dst, src, t, bad))
    return frames, kinds


def send_flood(sock, frames, rate=RATE, duration=DURATION, batch=50):
    """Sends frames in turn at rate for duration; (frames sent, seconds, send errors)."""
    sent = errors = 0
    n = len(frames)
    t0 = time.monotonic()
    end = t0 + duration
    send = sock.send
    while True:
        now = time.monotonic()
        if now >= end:
            break
        due = int((now - t0) * rate)
        if sent >= due:
            time.sleep(min(batch / rate, end - now))
            continue
        for _ in range(min(batch, due - sent)):
            try:
                send(frames[sent % n])
            except OSError:
                errors += 1
            sent += 1
    return sent, time.monotonic() - t0, errors


def memory_kib(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(line.split()[1])
    return out


def list_entries(gw):
    data = gw.read("/tmp/plc_list.txt") or b""
    return [l for l in data.split(b"\r\n") if l]


def test_flood_of_20000_frames_a_second_for_30_s():
    t_start = time.monotonic()
    with lab(extenders=2) as lb:
        gw, exs = lb.gateway, lb.extenders
        setup_device(gw, GATEWAY)
        for ex, model in zip(exs, EXTENDER):
            setup_device(ex, model)
        peer = lb.peer()
        # Error level only, as on a device: the debug trace of 600,000 frames
        # would measure the log file rather than the server.
        server = start_answering_server(lb, peer, model=None, args=("-v", "0"))
        clients = [start_client(ex) for ex in exs]
        wait_in_step(gw, exs, what="first in step")
        frames, kinds = flood_frames(gw.mac)
        mem0 = memory_kib(server.pid)
        cpu0 = cpu_seconds(server.pid)

        flooder = lanlab_raw_socket(lb)
        sent, secs, errors = send_flood(flooder, frames)
        flooder.close()
        mem1 = memory_kib(server.pid)
        cpu = cpu_seconds(server.pid) - cpu0
        print("flood: %d frames sent in %.1f s = %.0f frames/s held (target %d), %d send "
              "errors; mix per %d: %s" % (sent - errors, secs, (sent - errors) / secs, RATE,
                                           errors, POOL, ", ".join("%s %d" % kv for kv in
                                                                   sorted(kinds.items()))))
        print("server CPU during the flood: %.1f s of %.1f s" % (cpu, secs))
        print("server memory before: VmRSS %d KiB, VmHWM %d KiB; after: VmRSS %d KiB, "
              "VmHWM %d KiB" % (mem0["VmRSS"], mem0["VmHWM"], mem1["VmRSS"], mem1["VmHWM"]))

        all_running(server, clients)
        assert mem1["VmRSS"] < MEMORY_BOUND_KIB and mem1["VmHWM"] < MEMORY_BOUND_KIB
        entries = list_entries(gw)
        print("list file after the flood: %d entries" % len(entries))
        assert 0 < len(entries) <= REGISTRY_MAX
        assert all(len(l) == 36 for l in entries), "a line other than MAC and address"

        change_gateway(gw, ssid="AfterFlood", wpaPsk="after-flood-psk-1")
        took = wait_in_step(gw, exs)
        print("after the flood: change followed %.1f s after it was made" % took)
        server_answers(lb, peer)
        assert len(list_entries(gw)) <= REGISTRY_MAX
        mem2 = memory_kib(server.pid)
        print("server memory at the end: VmRSS %d KiB, VmHWM %d KiB" % (mem2["VmRSS"],
                                                                      mem2["VmHWM"]))
        assert mem2["VmRSS"] < MEMORY_BOUND_KIB and mem2["VmHWM"] < MEMORY_BOUND_KIB
        all_running(server, clients)
    print("drill took %.1f s" % (time.monotonic() - t_start))


PLAIN_RATE = 40000   # frames per second at the strict extender
PLAIN_SECONDS = 20.0


def plain_frames(ex_mac):
    """Plain answers of every kind to the extender, unicast and broadcast: what
    a plain extender would read. Not from the gateway's MAC: the LAN's switch
    would then send the gateway's own frames to the flooder."""
    dst = syncwire.mac_bytes(ex_mac)
    frames = []
    for src in (b"\x02\x00\x00\x00\x40\x00", b"\x02\x00\x00\x00\x40\x01"):
        for to in (dst, b"\xff" * 6):
            frames.append(syncwire.build(to, src, syncwire.CONFIG_OFFER))
            frames.append(syncwire.build(to, src, syncwire.CONFIG_OK, crc=0x12345678))
            frames.append(syncwire.build(to, src, syncwire.CONFIG_ACK,
                                         '{"wlSsid":"Flooded","wlWpaPsk":"flooded-psk-1"}'))
    return frames


def test_plain_flood_does_not_stop_a_strict_extender_switched_at_run_time():
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, secured(GATEWAY, mode="mixed"))
        setup_device(ex, secured(EXTENDER[0], mode="mixed"))
        start_answering_server(lb, lb.peer(), model=None, args=("-v", "0"))
        client = start_client(ex)
        wait_in_step(gw, [ex], what="first in step")
        # Both to strict while they run: the extender's filter is put on anew.
        for dev in (gw, ex):
            dev.dmctl("set", "sync.mode=strict")
            dev.dmctl("save")
        client.wait_log("sync.mode or sync.key changed", timeout=20)
        wait_in_step(gw, [ex], what="in step in strict")

        import threading
        flooder = lanlab_raw_socket(lb)
        frames = plain_frames(ex.mac)
        result = {}
        flood = threading.Thread(target=lambda: result.update(
            zip(("sent", "secs", "errors"),
                send_flood(flooder, frames, rate=PLAIN_RATE, duration=PLAIN_SECONDS))))
        flood.start()
        try:
            time.sleep(2)                   # the flood under way
            new = changed_model(export(gw), ssid="StrictFlood", wpaPsk="strict-flood-psk-1")
            gw.dmctl("import", "-", input=new)
            gw.dmctl("save")
            took = wait_saved(ex, "StrictFlood", "strict-flood-psk-1")
        finally:
            flood.join()
            flooder.close()
        print("plain flood: %d frames in %.1f s = %.0f frames/s (target %d), %d send errors; "
              "change saved on the extender within %.1f s"
              % (result["sent"] - result["errors"], result["secs"],
                 (result["sent"] - result["errors"]) / result["secs"], PLAIN_RATE,
                 result["errors"], took))
        assert client.alive()
        model = export(ex, flash=True)
        wl0 = next(w for w in model["wifi"] if w["name"] == "wl0")
        assert (wl0["ssid"], wl0["wpaPsk"]) == ("StrictFlood", "strict-flood-psk-1")
        assert "Flooded" not in client.log_text()


def lanlab_raw_socket(lb):
    """A raw socket of its own on the peer's br0, for sending only."""
    import lanlab
    sock, _ = lanlab.open_raw_socket(lb.peer_device.ns)
    sock.setsockopt(lanlab.socket.SOL_SOCKET, lanlab.socket.SO_SNDBUF, 4 << 20)
    return sock
