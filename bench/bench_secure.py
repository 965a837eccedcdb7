#!/usr/bin/env python3
"""Secured sync against plain, in lanlab with the real daemons (root).

  sudo WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_secure.py [capacity] [push] [lossy]

capacity  CONFIG_CHECK answers per second against SEC_CHECK answers per second
          of one wlsyn_server in `mixed`, windows alternating in the same run
          (the load from bench_loadgen; the sealed frame from bench_seal), in
          two loads: a queue (64 requests in flight, one more per answer: how
          extenders that check in together load it) and a flood (as fast as
          the link takes frames). The queue's generator is checked against the
          bare echo (bench_server_echo) on another device in the same run: it
          must get at least 1.5 times the server's answers from it.
          Goal: secured at least 0.7 of plain, in the queue.
push      change on the gateway to saved in flash on every extender, with 1, 10
          and 100 extenders, secured (`strict`, SEC_NOTIFY) and plain (`off`,
          the 5 s checks). Goal: worst 1.5 s secured, 5.5 s plain.

lossy     change to flash with every extender behind an impaired link
          (tools/lanlab/impair_relay.py) at 0, 10 and 30 % loss each way (with
          2 % duplicated and 5 % reordered frames where there is loss),
          secured (`strict`) and plain (`off`), 3 extenders, 12 changes per row.
          Goal: worst 5 s secured at 30 % loss.

BENCH_QUICK=1 shortens the windows and runs fewer changes; BENCH_EXTENDERS="1 10"
picks the lab sizes (push); BENCH_LOSSY_CHANGES the changes per lossy row. By
default the parts capacity and push run; lossy takes a quarter of an hour.
"""
import copy
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
sys.path.insert(0, HERE)
os.environ.setdefault("LANLAB_DIR", "/dev/shm/lanlab")

import lanlab  # noqa: E402
import syncwire as w  # noqa: E402
from bench_capacity import MODEL, THREADS, WARMUP, ip_of, mac_of  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK") == "1"
SECONDS = float(os.environ.get("BENCH_SECONDS") or (2 if QUICK else 5))
RUNS = int(os.environ.get("BENCH_RUNS") or (1 if QUICK else 3))
CHANGES = 2 if QUICK else 5
SIZES = [int(x) for x in (os.environ.get("BENCH_EXTENDERS") or "1 10 100").split()]
KEY = "3c" * 32
GOAL_RATIO = 0.7
WINDOW = 64   # requests in flight in the queue load
GOAL_PUSH = {"secured": 0.3, "plain": 5.5}
LOSSES = [0.0, 0.1, 0.3]
LOSSY_EXTENDERS = 3
LOSSY_CHANGES = int(os.environ.get("BENCH_LOSSY_CHANGES") or (3 if QUICK else 12))
GOAL_LOSSY = 5.0   # secured, worst, at 30 % loss


def model(mode, key=KEY, ssid="HomeNet"):
    m = copy.deepcopy(MODEL)
    m["wifi"][0]["ssid"] = ssid
    if mode != "off":
        m["sync"] = dict(m["sync"], mode=mode, key=key)
    return m


def loadgen_run(lab, loadgen, target, ident, env=None):
    r = lab.peer_device.exec([loadgen, "br0", target.mac, mac_of(ident), ip_of(ident),
                              str(SECONDS), str(THREADS), str(WARMUP)], env=env,
                             timeout=SECONDS + 60)
    out = r.stdout.decode()
    if r.returncode != 0 or "answered_per_s=" not in out:
        raise RuntimeError("bench_loadgen failed (%d): %s %s" % (r.returncode, out,
                                                                 r.stderr.decode()))
    kv = dict(x.split("=", 1) for x in out.split())
    return float(kv["answered_per_s"]), float(kv["offered_per_s"])


def capacity(build):
    helpers = os.path.join(build, "bench", "helpers")
    loadgen, sealer = os.path.join(helpers, "bench_loadgen"), os.path.join(helpers, "bench_seal")
    echo_exe = os.path.join(helpers, "bench_server_echo")
    for exe in (loadgen, sealer, echo_exe):
        if not os.path.exists(exe):
            sys.exit("bench_secure: %s missing (./run bench builds it)" % exe)
    with lanlab.LanLab(extenders=1, bin_dir=os.path.join(build, "bin")) as lab:
        gw, ex = lab.gateway, lab.extenders[0]
        gw.dmctl("import", "-", input=model("mixed"))
        server = gw.start("wlsyn_server", [])
        echo = ex.start(echo_exe, ["br0"])
        peer = lab.peer()
        deadline = time.monotonic() + 30
        while not peer.ask(gw.mac, w.CONFIG_DISCOVER, want=w.CONFIG_OFFER, timeout=0.3):
            if time.monotonic() > deadline or not server.alive():
                raise RuntimeError("server not answering:\n" + server.log_text())
        peer.close()
        frame = os.path.join(lab.peer_device.tmp, "sec_check.bin")
        import subprocess
        subprocess.run([sealer, KEY, gw.mac, mac_of(0), ip_of(0), frame], check=True)
        sec_env = {"LOADGEN_FRAME": frame, "LOADGEN_ANSWER": "22"}
        queue = {"LOADGEN_WINDOW": str(WINDOW)}
        rows = {"queue": [], "flood": []}
        echoed = []
        for _ in range(RUNS):
            echoed.append(loadgen_run(lab, loadgen, ex, 0, env=queue)[0])
            for load, env in (("queue", queue), ("flood", {})):
                p = loadgen_run(lab, loadgen, gw, 0, env=env)
                sec = loadgen_run(lab, loadgen, gw, 0, env=dict(env, **sec_env))
                rows[load].append((p, sec))
                time.sleep(0.2)
        alive = server.alive()
        server.stop()
        echo.stop()
    if not alive:
        sys.exit("bench_secure: wlsyn_server died during the run")
    print("CONFIG_CHECK against SEC_CHECK answers per second, one wlsyn_server in mixed, "
          "%d alternating window(s) of %.0f s; queue: %d in flight, flood: %d sender threads"
          % (RUNS, SECONDS, WINDOW, THREADS))
    print()
    print("| load | run | plain answers/s | secured answers/s | secured / plain | goal "
          "| offered/s (plain, secured) | echo answers/s (queue) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for load in ("queue", "flood"):
        for i, ((pa, po), (sa, so)) in enumerate(rows[load]):
            print("| %s | %d | %.0f | %.0f | %.2f | %s | %.0f, %.0f | %s |" % (
                load, i + 1, pa, sa, sa / pa, ">= %.2f" % GOAL_RATIO if load == "queue" else "-",
                po, so, "%.0f" % echoed[i] if load == "queue" else "-"))
    print()
    for load in ("queue", "flood"):
        ratio = statistics.median(s[0] / p[0] for p, s in rows[load])
        verdict = ("met" if ratio >= GOAL_RATIO else "NOT MET") if load == "queue" else "no goal"
        print("median secured / plain, %s: %.2f (goal >= %.2f in the queue): %s" % (
            load, ratio, GOAL_RATIO, verdict))
    fastest = max(p[0] for p, _ in rows["queue"])
    ok = min(echoed) >= 1.5 * fastest
    print("load check: the queue's generator got %.0f answers/s from the bare echo, %s "
          "the server's best %.0f%s" % (min(echoed), "at least 1.5 times" if ok else "LESS THAN 1.5 times", fastest,
                                       "" if ok else ": the figure measures the generator"))


def flash_ssid(dev):
    try:
        with open(os.path.join(dev.state_dir, "flash.json")) as f:
            return json.load(f)["wifi"][0]["ssid"]
    except (OSError, ValueError, KeyError, IndexError):
        return None


def push_once(lab, ssid, timeout=30.0, exs=None):
    """Changes the gateway's SSID (saved); seconds until each extender's flash holds it."""
    gw, exs = lab.gateway, exs or lab.extenders
    gw.dmctl("set", "wifi.wl0.ssid=" + ssid, "--save")
    t0 = time.monotonic()
    took = {}
    while len(took) < len(exs):
        for ex in exs:
            if ex.name not in took and flash_ssid(ex) == ssid:
                took[ex.name] = time.monotonic() - t0
        if time.monotonic() - t0 > timeout:
            raise RuntimeError("change not saved on %d extender(s) within %.0f s"
                               % (len(exs) - len(took), timeout))
        time.sleep(0.01)
    return list(took.values())


def start_in_step(lab, mode):
    """Every device set up in mode, the daemons started, the extenders in step."""
    for d in [lab.gateway] + lab.extenders:
        d.dmctl("import", "-", input=model(mode, ssid="Start-" + d.name))
        d.dmctl("save")
    lab.gateway.start("wlsyn_server", [])
    time.sleep(6)   # start-up pause of the daemons
    for ex in lab.extenders:
        ex.start("wlsyn_client", [])
    deadline = time.monotonic() + 60 + len(lab.extenders)
    while any(flash_ssid(ex) != "Start-gw" for ex in lab.extenders):
        if time.monotonic() > deadline:
            raise RuntimeError("%d extenders not in step at the start" % len(lab.extenders))
        time.sleep(0.1)


def push(build):
    rows = []
    for n in SIZES:
        for kind, mode in (("secured", "strict"), ("plain", "off")):
            with lanlab.LanLab(extenders=n, peer=False, bin_dir=os.path.join(build, "bin")) as lab:
                start_in_step(lab, mode)
                times = []
                for i in range(CHANGES):
                    # Changes land at different points of the 5 s check cycle.
                    time.sleep(1.3 + i * 0.9)
                    times.extend(push_once(lab, "Change-%d" % i))
                rows.append((n, kind, max(times), statistics.median(times), len(times)))
                print("  %3d extenders, %-7s: worst %.2f s, median %.2f s over %d saves"
                      % rows[-1], flush=True)
    print()
    print("Change on the gateway (`dmctl set ... --save`) to saved in every extender's flash, "
          "%d changes per lab" % CHANGES)
    print()
    print("| extenders | protocol | worst | median | saves | goal (worst) |")
    print("|---:|---|---:|---:|---:|---:|")
    for n, kind, worst, med, count in rows:
        print("| %d | %s | %.2f s | %.2f s | %d | <= %.1f s |" % (n, kind, worst, med, count,
                                                             GOAL_PUSH[kind]))


def lossy(build):
    rows = []
    for kind, mode in (("secured", "strict"), ("plain", "off")):
        names = ["ex%d" % i for i in range(LOSSY_EXTENDERS)]
        with lanlab.LanLab(extenders=LOSSY_EXTENDERS, peer=False,
                           bin_dir=os.path.join(build, "bin"),
                           impair={name: {"seed": 100 + i} for i, name in enumerate(names)}) as lab:
            start_in_step(lab, mode)
            dropped_before = 0
            for loss in LOSSES:
                for i, name in enumerate(names):
                    lab.set_impairment(name, loss=loss, dup=0.02 if loss else 0.0,
                                       reorder=0.05 if loss else 0.0, reorder_ms=5,
                                       seed=1000 * int(loss * 100) + i)
                times = []
                for i in range(LOSSY_CHANGES):
                    time.sleep(1.3 + (i * 0.9) % 4.0)   # at different points of the 5 s cycle
                    times.extend(push_once(lab, "L%02d-%d" % (loss * 100, i), timeout=300))
                dropped_all = sum(lab.impairment_stats(n)["directions"][d]["dropped"]
                                  for n in names for d in ("near>far", "far>near"))
                dropped, dropped_before = dropped_all - dropped_before, dropped_all
                rows.append((loss, kind, max(times), statistics.median(times), len(times),
                             dropped))
                print("  %2.0f %% loss, %-7s: worst %.2f s, median %.2f s over %d saves "
                      "(%d frames dropped)" % (loss * 100, kind, rows[-1][2], rows[-1][3],
                                               rows[-1][4], dropped), flush=True)
    print()
    print("Change on the gateway to saved in the flash of each of %d extenders, each behind "
          "an impaired link (impair_relay.py), %d changes per row; single-frame snapshot"
          % (LOSSY_EXTENDERS, LOSSY_CHANGES))
    print()
    print("| loss each way | protocol | worst | median | saves | frames dropped | goal (worst) |")
    print("|---:|---|---:|---:|---:|---:|---:|")
    for loss, kind, worst, med, count, dropped in rows:
        goal = "<= %.0f s" % GOAL_LOSSY if kind == "secured" and loss == 0.3 else "-"
        print("| %.0f %% | %s | %.2f s | %.2f s | %d | %d | %s |" % (
            loss * 100, kind, worst, med, count, dropped, goal))


def main():
    if os.geteuid() != 0:
        sys.exit("bench_secure: lanlab needs root")
    build = lanlab.find_build_dir()
    parts = sys.argv[1:] or ["capacity", "push"]
    if "capacity" in parts:
        capacity(build)
        print()
    if "push" in parts:
        push(build)
        print()
    if "lossy" in parts:
        lossy(build)


if __name__ == "__main__":
    main()
