#!/usr/bin/python3
"""CPU time of the idle daemons in lanlab, in milliseconds per minute: the
server with 0, 1 and 10 extenders checking in (real wlsyn_client processes),
and the clients in step (checking, the configuration applied); then, as the
floor of what answering those frames costs in the lab at all, the bare echo of
the capacity benchmark in the server's place, and as the floor of checking in,
a bare check-in loop (bench_check_floor) in a client's place.

Each figure is the growth of the first field of /proc/PID/schedstat (time on
the CPU, ns) over one window. Device folders, and so every device's /tmp and
/var, live on tmpfs (/dev/shm) as on a device.

  sudo WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_idle_cpu.py
  BENCH_QUICK=1 ...      10-second windows, for trying (the full run, 60 s, is what the docs report)

BENCH_IDLE_SECONDS sets the window. BENCH_SYNC_MODE=mixed or strict gives every
device one fresh sync key and that mode (default: off, the plain protocol).
"""
import copy
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
os.environ.setdefault("LANLAB_DIR", "/dev/shm/lanlab")

import lanlab  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK") == "1"
WINDOW = float(os.environ.get("BENCH_IDLE_SECONDS") or (10 if QUICK else 60))
SYNC_MODE = os.environ.get("BENCH_SYNC_MODE") or "off"
EXTENDERS = 10
GOAL_SERVER_MS = 5
GOAL_CLIENT_MS = 2

MODEL = {
    "radio": {"setting": 1},
    "wifi": [{"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
              "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
              "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
              "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}


def on_cpu_ns(proc, name):
    with open("/proc/%d/comm" % proc.pid) as f:
        comm = f.read().strip()
    if comm != name[:15]:
        raise RuntimeError("pid %d is %s, not %s" % (proc.pid, comm, name))
    with open("/proc/%d/schedstat" % proc.pid) as f:
        return int(f.read().split()[0])


def ms_per_minute(procs, names, seconds):
    """CPU ms per minute of each process over one window of seconds."""
    before = [on_cpu_ns(p, n) for p, n in zip(procs, names)]
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    after = [on_cpu_ns(p, n) for p, n in zip(procs, names)]
    for p in procs:
        if not p.alive():
            raise RuntimeError("%s died:\n%s" % (p.name, p.log_text()[-2000:]))
    return [(a - b) / 1e6 * 60.0 / elapsed for a, b in zip(after, before)]


def wait_for(what, cond, timeout, procs=()):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            logs = "".join("\n--- %s:\n%s" % (p.name, p.log_text()[-1500:]) for p in procs)
            raise RuntimeError("timed out waiting for " + what + logs)
        time.sleep(0.2)


def listed(gw):
    data = gw.read("/tmp/plc_list.txt")
    return -1 if data is None else data.count(b"\r\n")


def in_step(ex):
    return ex.read("/var/wlSynSerMacFile") is not None


def spread(values):
    lo, hi = min(values), max(values)
    return "%.1f" % lo if "%.1f" % lo == "%.1f" % hi else "%.1f - %.1f" % (lo, hi)


def main():
    build = lanlab.find_build_dir()
    for prog in ("bin/wlsyn_server", "bin/wlsyn_client", "bin/dmctl",
                 "bench/helpers/bench_server_echo", "bench/helpers/bench_check_floor"):
        if not os.path.exists(os.path.join(build, prog)):
            sys.exit("bench_idle_cpu: %s missing in %s (-DWLSYN_BUILD_BENCH=ON builds the "
                     "helpers)" % (prog, build))
    rows = []
    with lanlab.LanLab(extenders=EXTENDERS, peer=False, bin_dir=os.path.join(build, "bin")) as lab:
        gw = lab.gateway
        gw.dmctl("import", "-", input=MODEL)
        for i, ex in enumerate(lab.extenders):
            m = copy.deepcopy(MODEL)
            m["wifi"][0]["ssid"] = "Extender%d" % i
            m["plc"][0]["macAddress"] = "00:1A:2B:3C:4E:%02X" % i   # one registry entry each
            ex.dmctl("import", "-", input=m)
        if SYNC_MODE != "off":
            key = gw.dmctl("genkey").stdout.strip()
            for dev in [gw] + lab.extenders:
                dev.dmctl("set", "sync.key=-", "sync.mode=" + SYNC_MODE, input=key + "\n")
        server = gw.start("wlsyn_server", [])
        # The loop runs once the list file is there (after the start-up pause).
        wait_for("the server's list file", lambda: listed(gw) == 0, 30)
        time.sleep(1)
        srv0, = ms_per_minute([server], ["wlsyn_server"], WINDOW)
        rows.append(("server, 0 extenders", srv0, GOAL_SERVER_MS))

        clients = [lab.extenders[0].start("wlsyn_client", [])]
        wait_for("the first client in step",
                 lambda: in_step(lab.extenders[0]) and listed(gw) == 1, 60, [server] + clients)
        time.sleep(6)   # past its first check after the configuration
        srv1, cli1 = ms_per_minute([server, clients[0]], ["wlsyn_server", "wlsyn_client"],
                                   WINDOW)
        rows.append(("server, 1 extender", srv1, GOAL_SERVER_MS))
        rows.append(("client, in step", cli1, GOAL_CLIENT_MS))

        for ex in lab.extenders[1:]:
            clients.append(ex.start("wlsyn_client", []))
        wait_for("all clients in step",
                 lambda: all(in_step(ex) for ex in lab.extenders) and listed(gw) == EXTENDERS,
                 90, [server] + clients)
        time.sleep(6)
        got = ms_per_minute([server] + clients, ["wlsyn_server"] + ["wlsyn_client"] * EXTENDERS,
                            WINDOW)
        rows.append(("server, %d extenders" % EXTENDERS, got[0], GOAL_SERVER_MS))
        rows.append(("clients, %d in step (each)" % EXTENDERS, got[1:], GOAL_CLIENT_MS))

        # The floor: the bare echo of the capacity benchmark in the server's
        # place, answering the same clients' frames (they go on checking in
        # every 5 s) and doing nothing else.
        server.stop()
        echo = gw.start(os.path.join(build, "bench", "helpers", "bench_server_echo"), [])
        time.sleep(6)
        floor, = ms_per_minute([echo], ["bench_server_echo"], WINDOW)
        rows.append(("bare echo in the server's place, %d extenders" % EXTENDERS, floor, None))
        for p in clients:
            p.stop()

        # The client's floor: a bare loop that checks in as a client in step
        # does (a send, the answer, 5 s more on the socket) and nothing else,
        # on the first extender, the echo answering.
        checker = lab.extenders[0].start(
            os.path.join(build, "bench", "helpers", "bench_check_floor"), [])
        time.sleep(6)
        cfloor, = ms_per_minute([checker], ["bench_check_floor"], WINDOW)
        rows.append(("bare check-in loop in a client's place", cfloor, None))
        for p in (checker, echo):
            p.stop()

    print("idle CPU in lanlab (tmpfs /tmp and /var), sync.mode %s, %.0f s per window, "
          "/proc/PID/schedstat" % (SYNC_MODE, WINDOW))
    print()
    print("| process | CPU per minute | goal |")
    print("|---|---:|---:|")
    for name, v, goal in rows:
        shown = spread(v) if isinstance(v, list) else "%.1f" % v
        print("| %s | %s ms | %s |" % (name, shown, "" if goal is None else "<= %d ms" % goal))


if __name__ == "__main__":
    main()
