#!/usr/bin/python3
"""Capacity of wlsyn_server in lanlab: CONFIG_CHECK -> CONFIG_OK answers per
second, divided by what a bare raw-socket echo (bench_server_echo) answers on
the same LAN in the same run; with 1 and with 1024 registered extenders. Also
the server's private dirty memory with each. Each figure twice, with the
server as shipped and built without its household bookkeeping
(bench/helpers/wlsyn_server_nohousehold), side by side.

The load comes from bench_loadgen (C, memory-mapped transmit rings) on the
peer device, which offers frames as fast as the link takes them. The figure is
the server's only while the load offered is well above what the echo answers:
the script checks that the frames reaching the target device come to at least
three times the echo's answers, and says so when they do not.

  sudo WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_capacity.py
  BENCH_QUICK=1 ...      shorter windows, for trying (the full run is what the docs report)

Options (environment): BENCH_SECONDS (window, default 5; quick 2), BENCH_RUNS
(measurements of each figure, default 3; quick 1), BENCH_THREADS (sender
threads of the generator, default 3). Device folders live on tmpfs
(/dev/shm), as a device's /tmp does.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
os.environ.setdefault("LANLAB_DIR", "/dev/shm/lanlab")

import lanlab  # noqa: E402
import syncwire as w  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK") == "1"
SECONDS = float(os.environ.get("BENCH_SECONDS") or (2 if QUICK else 5))
RUNS = int(os.environ.get("BENCH_RUNS") or (1 if QUICK else 3))
THREADS = int(os.environ.get("BENCH_THREADS") or 3)
WARMUP = 0.3 if QUICK else 0.5

GOAL_RATIO = {1: 0.30, 1024: 0.20}
GOAL_DIRTY_KIB = 256
GOAL_BOOK = 0.95   # the household bookkeeping: at least this share of the rate without it

MODEL = {
    "radio": {"setting": 1},
    "wifi": [{"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
              "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
              "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
              "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}
WINDOW = 32   # registration: checks in flight


def mac_of(i):
    return "02:F0:%02X:%02X:%02X:01" % ((i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF)


def ip_of(i):
    return "10.2.%d.%d" % ((i >> 8) & 255, i & 255)


def check_frame(dst, i):
    ident = json.dumps({"plcIp": ip_of(i), "plcMac": mac_of(i)}, separators=(",", ":"))
    return w.build(dst, mac_of(i), w.CONFIG_CHECK, ident.encode())


def register(peer, dst, first, count):
    """CONFIG_CHECKs from identities first .. count-1, each answered."""
    for start in range(first, count, WINDOW):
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


def rx_packets(dev):
    """Frames received so far on the device's LAN port (eth0)."""
    r = subprocess.run(["ip", "-n", dev.ns, "-s", "-j", "link", "show", "eth0"],
                       capture_output=True, check=True)
    return json.loads(r.stdout)[0]["stats64"]["rx"]["packets"]


def load(lab, loadgen, target, ident):
    """One window of load at target: (answered/s, sent/s, reached target/s)."""
    before = rx_packets(target)
    t0 = time.monotonic()
    r = lab.peer_device.exec([loadgen, "br0", target.mac, mac_of(ident), ip_of(ident),
                              str(SECONDS), str(THREADS), str(WARMUP)],
                             timeout=SECONDS + 60)
    elapsed = time.monotonic() - t0
    after = rx_packets(target)
    out = r.stdout.decode()
    if r.returncode != 0 or "answered_per_s=" not in out:
        raise RuntimeError("bench_loadgen failed (%d): %s %s" % (r.returncode, out,
                                                                 r.stderr.decode()))
    kv = dict(x.split("=", 1) for x in out.split())
    # The counters span the whole run of the generator (warm-up included).
    reached = (after - before) / max(elapsed - 0.05, SECONDS + WARMUP)
    return float(kv["answered_per_s"]), float(kv["offered_per_s"]), reached, kv["method"]


# What only the PC stand-in platform brings: libcms_local.so (the C++ runtime
# is linked into it; builds from before that loaded libstdc++, libm and
# libgcc_s for it). A device's own platform replaces them.
STANDIN_LIBS = re.compile(r"/(libcms_local\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so)[^/]*$")


def memory_kib(pid):
    """Private dirty memory of the process, of its heap and of the stand-in
    platform's libraries' mappings, KiB."""
    total = heap = standin = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                total = int(line.split()[1])
    in_heap = in_standin = False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                in_heap = line.rstrip().endswith("[heap]")
                in_standin = STANDIN_LIBS.search(line.rstrip()) is not None
            elif line.startswith("Private_Dirty:"):
                kib = int(line.split()[1])
                heap += kib if in_heap else 0
                standin += kib if in_standin else 0
    return total, heap, standin


def on_tmpfs(path):
    r = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return r.stdout.strip() == "tmpfs"


def spread(values, fmt):
    lo, hi = min(values), max(values)
    return fmt % lo if fmt % lo == fmt % hi else (fmt + " - " + fmt) % (lo, hi)


def measure(lab, gw, ex, echo, loadgen, exe, book):
    """The capacity figures of one server program: a row per registry size."""
    server = gw.start(exe, [])
    # The Python peer is open only while it is needed: while the generator
    # runs it would be handed a copy of every frame sent.
    peer = lab.peer()
    deadline = time.monotonic() + 30
    while not peer.ask(gw.mac, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER, timeout=0.3):
        if time.monotonic() > deadline or not server.alive():
            raise RuntimeError("server not answering:\n" + server.log_text())
    if not peer.ask(ex.mac, w.CONFIG_CHECK, want=w.CONFIG_OK, timeout=3):
        raise RuntimeError("echo not answering:\n" + echo.log_text())
    peer.close()
    rows = []
    done = 0
    for registered in (1, 1024):
        peer = lab.peer()
        register(peer, gw.mac, done, registered)
        peer.close()
        done = registered
        listed = gw.read("/tmp/plc_list.txt").count(b"\r\n")
        last = registered - 1            # the last entry: a full walk of the registry
        srv, ech, off = [], [], []
        method = ""
        for _ in range(RUNS):
            a, sent_s, reached_s, method = load(lab, loadgen, gw, last)
            srv.append(a)
            off.append(min(sent_s, reached_s))
            a, sent_s, reached_s, method = load(lab, loadgen, ex, last)
            ech.append(a)
            off.append(min(sent_s, reached_s))
            time.sleep(0.2)
        dirty, heap, standin = memory_kib(server.pid)
        rows.append({"registered": registered, "listed": listed, "server": srv, "echo": ech,
                     "ratio": [s / e for s, e in zip(srv, ech)], "offered": off,
                     "dirty": dirty, "heap": heap, "standin": standin,
                     "method": method, "book": book})
    alive = server.alive()
    server.stop()
    if not alive:
        sys.exit("bench_capacity: %s died during the run" % exe)
    # Remove the list and status files: the next program starts as on a fresh gateway.
    for f in ("/tmp/plc_list.txt", "/tmp/plc_household.json"):
        try:
            os.unlink(gw.path(f))
        except FileNotFoundError:
            pass
    return rows


def main():
    build = lanlab.find_build_dir()
    helpers = os.path.join(build, "bench", "helpers")
    loadgen = os.path.join(helpers, "bench_loadgen")
    echo_exe = os.path.join(helpers, "bench_server_echo")
    for exe in (loadgen, echo_exe, os.path.join(build, "bin", "wlsyn_server")):
        if not os.path.exists(exe):
            sys.exit("bench_capacity: %s missing (./run bench builds it)" % exe)
    # Pages of a file not yet written back count as private dirty in every
    # process that maps them alone: a build of a moment ago would add its
    # programs' and libraries' size to the memory figure.
    os.sync()
    # The server as shipped, and built without its household bookkeeping
    # (bench/helpers/wlsyn_server_nohousehold), measured in the same lab,
    # one after the other, each against the same echo.
    variants = [("with", os.path.join(build, "bin", "wlsyn_server"))]
    bare = os.path.join(helpers, "wlsyn_server_nohousehold")
    if os.path.exists(bare):
        variants.append(("without", bare))
    rows = []
    with lanlab.LanLab(extenders=1, bin_dir=os.path.join(build, "bin")) as lab:
        gw, ex = lab.gateway, lab.extenders[0]
        gw.dmctl("import", "-", input=MODEL)
        echo = ex.start(echo_exe, ["br0"])
        for book, exe in variants:
            rows += measure(lab, gw, ex, echo, loadgen, exe, book)
        echo.stop()

    print("wlsyn_server capacity in lanlab: %d run(s) of %.0f s per figure, generator %s, "
          "%d sender threads" % (RUNS, SECONDS, rows[0]["method"], THREADS))
    print()
    print("| household bookkeeping | registered | server answers/s | echo answers/s "
          "| ratio server/echo | goal | offered (reached the device)/s | offered / echo |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    low_load = []
    for r in rows:
        mult = min(r["offered"]) / max(r["echo"])
        if mult < 3:
            low_load.append(r["registered"])
        print("| %s | %d | %s | %s | %s | >= %.2f | %s | %.1f |" % (
            r["book"], r["registered"], spread(r["server"], "%.0f"), spread(r["echo"], "%.0f"),
            spread(r["ratio"], "%.2f"), GOAL_RATIO[r["registered"]],
            spread(r["offered"], "%.0f"), mult))
    print()
    print("| household bookkeeping | registered | server private dirty memory | of it heap "
          "| of it the stand-in platform's libraries | the daemon's own | goal |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        goal = "<= %d KiB" % GOAL_DIRTY_KIB if r["registered"] == 1024 else "-"
        print("| %s | %d | %d KiB | %d KiB | %d KiB | %d KiB | %s |" % (
            r["book"], r["registered"], r["dirty"], r["heap"], r["standin"],
            r["dirty"] - r["standin"], goal))
    with_rows = {r["registered"]: r for r in rows if r["book"] == "with"}
    without_rows = {r["registered"]: r for r in rows if r["book"] == "without"}
    if without_rows:
        print()
        print("| registered | ratio with / without the bookkeeping (median answers/s, same run) "
              "| goal |")
        print("|---:|---:|---:|")
        for n, r in sorted(with_rows.items()):
            b = without_rows.get(n)
            if b:
                print("| %d | %.3f | >= %.2f |" % (n, statistics.median(r["server"]) /
                                                   statistics.median(b["server"]), GOAL_BOOK))
    else:
        print("note: bench/helpers/wlsyn_server_nohousehold missing: no figure without the "
              "bookkeeping")
    if on_tmpfs(build):
        print("note: the build is on tmpfs; pages of programs and libraries mapped from tmpfs "
              "count as private dirty, so the memory figures above are too high")
    print()
    for r in rows:
        if r["listed"] != r["registered"]:
            print("note: the list file held %d lines for %d registered" % (r["listed"],
                                                                          r["registered"]))
    if low_load:
        print("LOAD TOO LOW: with %s registered the generator's frames reaching the device came "
              "to less than 3 times the echo's answers; the ratio then measures the generator"
              % " and ".join(map(str, low_load)))
    else:
        print("load check: the frames reaching each device came to at least 3 times the echo's "
              "answers in every run")


if __name__ == "__main__":
    main()
