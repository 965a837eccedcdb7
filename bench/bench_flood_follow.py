"""A strict extender following changes under a flood of plain frames, in
lanlab: how long a change made on the gateway takes to reach the extender's
flash while the peer sends the extender 40,000 plain CONFIG_OK frames a
second (a type a strict extender ignores), against the goal of 2 s.

The flood comes from bench_loadgen (C) on the peer device, paced
(LOADGEN_RATE). First the generator is checked against the bare echo
(bench_server_echo) on the extender: unpaced it must put well over 40,000
frames a second onto the extender's LAN port (and more than the echo
answers), so that the paced flood is the generator's to hold. During the
flood the script reads the frames that reached the extender's LAN port and
the CPU the client spent; it says so when the flood did not reach its rate.

  sudo WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_flood_follow.py
  BENCH_QUICK=1 ...      fewer changes, for trying

Options (environment): BENCH_RATE (frames a second, default 40000),
BENCH_CHANGES (changes measured, default 8; quick 3), BENCH_THREADS (sender
threads, default 2).
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
sys.path.insert(0, HERE)
os.environ.setdefault("LANLAB_DIR", "/dev/shm/lanlab")

import lanlab  # noqa: E402
import syncwire as w  # noqa: E402
from bench_capacity import MODEL, rx_packets  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK") == "1"
RATE = int(os.environ.get("BENCH_RATE") or 40000)
CHANGES = int(os.environ.get("BENCH_CHANGES") or (3 if QUICK else 8))
THREADS = int(os.environ.get("BENCH_THREADS") or 2)
GOAL_S = 2.0
KEY = os.urandom(32).hex()
EXTENDER_PLC = "00:1A:2B:3C:4D:6F"
FLOOD_SRC = "02:00:00:00:40:00"


def strict(model, plc=None):
    m = dict(model, sync=dict(model["sync"], mode="strict", key=KEY))
    if plc:
        m["plc"] = [{"macAddress": plc}]
    return m


def wl0(model):
    return next(x for x in model["wifi"] if x["name"] == "wl0")


def export(dev, flash=False):
    import json
    args = ["export", "--secrets"] + (["--flash"] if flash else [])
    return json.loads(dev.dmctl(*args).stdout)


def flash_ssid(dev):
    return wl0(export(dev, flash=True))["ssid"]


def wait_for(pred, timeout, what):
    end = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > end:
            raise RuntimeError("timed out: " + what)
        time.sleep(0.02)


def cpu_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def calibrate(lab, loadgen, echo_exe, ex):
    """The generator unpaced against the bare echo: (reached/s, echo answers/s)."""
    echo = ex.start(echo_exe, ["br0"])
    time.sleep(0.5)
    before = rx_packets(ex)
    t0 = time.monotonic()
    r = lab.peer_device.exec([loadgen, "br0", ex.mac, "02:00:00:00:40:01", "10.0.0.1", "2",
                              str(THREADS), "0.3"], timeout=60)
    elapsed = time.monotonic() - t0
    reached = (rx_packets(ex) - before) / elapsed
    echo.stop()
    kv = dict(x.split("=", 1) for x in r.stdout.decode().split())
    return reached, float(kv["answered_per_s"])


def main():
    build = lanlab.find_build_dir()
    helpers = os.path.join(build, "bench", "helpers")
    loadgen = os.path.join(helpers, "bench_loadgen")
    echo_exe = os.path.join(helpers, "bench_server_echo")
    for exe in (loadgen, echo_exe, os.path.join(build, "bin", "wlsyn_client")):
        if not os.path.exists(exe):
            sys.exit("bench_flood_follow: %s missing (./run bench builds it)" % exe)
    with lanlab.LanLab(extenders=1, bin_dir=os.path.join(build, "bin")) as lab:
        gw, ex = lab.gateway, lab.extenders[0]
        reached, echoed = calibrate(lab, loadgen, echo_exe, ex)
        print("generator unpaced: %.0f frames/s reached the extender, the bare echo answered "
              "%.0f/s" % (reached, echoed))
        if reached < 1.5 * RATE or reached < echoed:
            print("WARNING: the generator does not out-run the flood rate (%d/s) by far: the "
                  "figures below may be the generator's" % RATE)

        for dev, model in ((gw, strict(MODEL)), (ex, strict(MODEL, EXTENDER_PLC))):
            dev.dmctl("import", "-", input=model)
            dev.dmctl("save")
        server = gw.start("wlsyn_server", os.environ.get("BENCH_DAEMON_ARGS", "").split())
        client = ex.start("wlsyn_client", os.environ.get("BENCH_DAEMON_ARGS", "").split())
        new_ssid = "Flood-0"
        m = export(gw)
        wl0(m)["ssid"] = new_ssid
        gw.dmctl("import", "-", input=m)
        gw.dmctl("save")
        try:
            wait_for(lambda: flash_ssid(ex) == new_ssid, 60, "the extender in step")
        except RuntimeError:
            print("server log:\n" + server.log_text()[-4000:] + "\nclient log:\n" +
                  client.log_text()[-6000:])
            raise

        frame_file = os.path.join(lab.peer_device.path("/tmp"), "plain_ok.bin")
        with open(frame_file, "wb") as f:
            # Not from the gateway's MAC: the LAN's switch would then send the
            # gateway's own frames to the generator.
            f.write(w.build(ex.mac, FLOOD_SRC, w.CONFIG_OK, crc=0x12345678, pad_to=60))
        seconds = 3.0 * CHANGES + 4
        env = {"LOADGEN_RATE": str(RATE), "LOADGEN_FRAME": "/tmp/plain_ok.bin",
               "LOADGEN_ANSWER": "0"}
        rx0, cpu0, t0 = rx_packets(ex), cpu_ns(client.pid), time.monotonic()
        flood = lab.peer_device.start(loadgen, ["br0", ex.mac, FLOOD_SRC, "10.0.0.1", str(seconds),
                                                str(THREADS), "0"], env=env)
        took = []
        try:
            time.sleep(1.5)
            for i in range(1, CHANGES + 1):
                new_ssid = "Flood-%d" % i
                m = export(gw)
                wl0(m)["ssid"] = new_ssid
                gw.dmctl("import", "-", input=m)
                gw.dmctl("save")
                start = time.monotonic()
                wait_for(lambda: flash_ssid(ex) == new_ssid, 30, "change %d on the extender" % i)
                took.append(time.monotonic() - start)
                time.sleep(max(0.0, 3.0 - took[-1]))
        except RuntimeError:
            print("server log:\n" + server.log_text()[-4000:] + "\nclient log:\n" +
                  client.log_text()[-6000:])
            raise
        finally:
            elapsed = time.monotonic() - t0
            rx1, cpu1 = rx_packets(ex), cpu_ns(client.pid)
            flood.wait(timeout=seconds + 30)
        out = flood.log_text().strip()
        rate = (rx1 - rx0) / elapsed
        print("flood: %s" % out.splitlines()[-1] if out else "flood: (no output)")
        print("flood reaching the extender: %.0f frames/s over %.1f s (target %d)"
              % (rate, elapsed, RATE))
        if rate < 0.95 * RATE:
            print("WARNING: the flood fell short of its rate")
        print("client CPU during the flood: %.1f ms a second" % ((cpu1 - cpu0) / 1e6 / elapsed))
        print("change to the extender's flash under the flood, %d changes: median %.2f s, "
              "worst %.2f s (goal <= %.1f s): %s"
              % (len(took), statistics.median(took), max(took), GOAL_S,
                 "met" if max(took) <= GOAL_S else "NOT met"))
        return 0 if max(took) <= GOAL_S else 1


if __name__ == "__main__":
    sys.exit(main())
