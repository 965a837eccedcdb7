#!/usr/bin/python3
"""CONFIG_CHECK -> CONFIG_OK answers per second from the real wlsyn_server in
lanlab, next to a bare raw-socket echo (bench_server_echo) on the same LAN in
the same run; with 1 and with 1024 registered extenders.

The load generator is a Python raw socket on the peer device that keeps a
window of requests in flight. The echo's rate is the ceiling of generator and
link, so the figure to read is the ratio server/echo.

  sudo WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_server_lanlab.py [SECONDS]

Device folders live on tmpfs (/dev/shm) as a device's /tmp does.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
os.environ.setdefault("LANLAB_DIR", "/dev/shm/lanlab")

import lanlab  # noqa: E402
import syncwire as w  # noqa: E402

MODEL = {
    "radio": {"setting": 1},
    "wifi": [{"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
              "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
              "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
              "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}
WINDOW = 32


def mac_of(i):
    return "02:F0:%02X:%02X:%02X:01" % ((i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF)


def check_frame(dst, i):
    mac = mac_of(i)
    ident = json.dumps({"plcIp": "10.2.%d.%d" % ((i >> 8) & 255, i & 255), "plcMac": mac})
    return w.build(dst, mac, w.CONFIG_CHECK, ident.encode())


def load(peer, dst, frame, seconds):
    """Answers per second for frame sent to dst with WINDOW in flight."""
    want_src = w.mac_text(w.mac_bytes(dst))
    answered = lost = 0
    outstanding = 0
    t0 = time.monotonic()
    end = t0 + seconds
    while time.monotonic() < end:
        while outstanding < WINDOW:
            peer.send(frame)
            outstanding += 1
        f = peer.recv(0.5)
        if f is None:
            lost += outstanding
            outstanding = 0
            continue
        if f[6:12] == w.mac_bytes(dst) and f[15] == w.CONFIG_OK:
            outstanding -= 1
            answered += 1
    elapsed = time.monotonic() - t0
    peer.drain()
    del want_src
    return answered / elapsed, lost


def register(peer, dst, count):
    for start in range(0, count, WINDOW):
        pending = set()
        for i in range(start, min(start + WINDOW, count)):
            peer.send(check_frame(dst, i))
            pending.add(mac_of(i))
        deadline = time.monotonic() + 5
        while pending and time.monotonic() < deadline:
            f = peer.recv(1.0)
            p = w.parse(f) if f else None
            if p and p["type"] == w.CONFIG_OK:
                pending.discard(p["dst"])
        if pending:
            raise RuntimeError("registration lost %d answers" % len(pending))


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    build = lanlab.find_build_dir()
    bench_dir = os.path.join(build, "bench", "helpers")
    with lanlab.LanLab(extenders=1, bin_dir=os.path.join(build, "bin")) as lab:
        gw, ex = lab.gateway, lab.extenders[0]
        gw.dmctl("import", "-", input=MODEL)
        server = gw.start("wlsyn_server", [])
        echo = ex.start(os.path.join(bench_dir, "bench_server_echo"), ["br0"])
        peer = lab.peer()
        deadline = time.monotonic() + 30
        while not peer.ask(gw.mac, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER, timeout=0.3):
            if time.monotonic() > deadline or not server.alive():
                raise RuntimeError("server not answering:\n" + server.log_text())
        rows = []
        for registered in (1, 1024):
            register(peer, gw.mac, registered)
            last = registered - 1            # the last entry: a full walk of the registry
            srv, srv_lost = load(peer, gw.mac, check_frame(gw.mac, last), seconds)
            ech, ech_lost = load(peer, ex.mac, check_frame(ex.mac, last), seconds)
            rows.append((registered, srv, ech, srv_lost, ech_lost))
        lines = gw.read("/tmp/plc_list.txt").count(b"\r\n")
        server.stop()
        echo.stop()
    print("| registered | wlsyn_server answers/s | bare echo answers/s | ratio | lost (server/echo) |")
    print("|---:|---:|---:|---:|---:|")
    for reg, srv, ech, sl, el in rows:
        print("| %d | %.0f | %.0f | %.2f | %d/%d |" % (reg, srv, ech, srv / ech, sl, el))
    print("(list file held %d lines; window %d; %.0f s per figure)" % (lines, WINDOW, seconds))


if __name__ == "__main__":
    main()
