#!/usr/bin/env python3
"""impair_relay: a lossy link in user space, for a kernel without netem.

Forwards every frame between two interfaces (in lanlab: a device's LAN port
and the LAN bridge) and impairs each one on its way, as a powerline link does:
it may be lost, duplicated, delayed and reordered. Every draw comes from one
random generator seeded from the settings, so a run can be repeated.

  impair_relay.py --near IF --far IF --control FILE [--stats FILE]

The control file is JSON, read again whenever it changes:

  {"loss": 0.3,        share of frames dropped, each direction
   "dup": 0.0,         share of the frames passed that are sent twice
   "delay_ms": 0,      added to every frame
   "jitter_ms": 0,     plus a uniform 0 .. jitter_ms
   "reorder": 0.0,     share held back a further reorder_ms, so later ones overtake
   "reorder_ms": 20,
   "seed": 1}

Missing keys take these defaults; a new seed restarts the generator. The
stats file (JSON, rewritten twice a second and at the end) counts per
direction ("near>far", "far>near") the frames seen, dropped, duplicated,
reordered and sent. SIGTERM ends the relay.
"""
import argparse
import heapq
import json
import os
import random
import select
import signal
import socket
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
DEFAULTS = {"loss": 0.0, "dup": 0.0, "delay_ms": 0.0, "jitter_ms": 0.0, "reorder": 0.0,
            "reorder_ms": 20.0, "seed": 1}


def open_port(ifname):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((ifname, ETH_P_ALL))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.setblocking(False)
    return s


class Relay:
    def __init__(self, near, far, control, stats):
        self.ports = {"near": open_port(near), "far": open_port(far)}
        self.control = control
        self.stats_path = stats
        self.settings = dict(DEFAULTS)
        self.rng = random.Random(self.settings["seed"])
        self.control_mtime = None
        self.queue = []   # (due, order, port name, frame)
        self.order = 0
        self.counts = {d: {"seen": 0, "dropped": 0, "duplicated": 0, "reordered": 0, "sent": 0}
                       for d in ("near>far", "far>near")}
        self.stop = False

    def read_control(self):
        try:
            mtime = os.stat(self.control).st_mtime_ns
        except OSError:
            return
        if mtime == self.control_mtime:
            return
        self.control_mtime = mtime
        try:
            with open(self.control) as f:
                wanted = json.load(f)
        except (OSError, ValueError):
            return   # half written: read again when it changes
        settings = dict(DEFAULTS)
        settings.update({k: wanted[k] for k in DEFAULTS if k in wanted})
        if settings["seed"] != self.settings["seed"]:
            self.rng = random.Random(settings["seed"])
        self.settings = settings

    def take(self, name):
        """Every frame queued on one port, impaired and scheduled for the other."""
        sock = self.ports[name]
        out = "far" if name == "near" else "near"
        c = self.counts["%s>%s" % (name, out)]
        st, rng = self.settings, self.rng
        while True:
            try:
                frame, addr = sock.recvfrom(65535)
            except BlockingIOError:
                return
            if addr[2] == PACKET_OUTGOING:
                continue   # what this relay sent itself
            c["seen"] += 1
            if rng.random() < st["loss"]:
                c["dropped"] += 1
                continue
            copies = 2 if rng.random() < st["dup"] else 1
            if copies == 2:
                c["duplicated"] += 1
            for _ in range(copies):
                wait = st["delay_ms"] + st["jitter_ms"] * rng.random()
                if rng.random() < st["reorder"]:
                    wait += st["reorder_ms"]
                    c["reordered"] += 1
                self.order += 1
                heapq.heappush(self.queue, (time.monotonic() + wait / 1000.0, self.order, out,
                                            frame, c))

    def send_due(self):
        now = time.monotonic()
        while self.queue and self.queue[0][0] <= now:
            _, _, out, frame, c = heapq.heappop(self.queue)
            try:
                self.ports[out].send(frame)
                c["sent"] += 1
            except OSError:
                pass   # the port went down: the frame is lost like any other

    def write_stats(self):
        if not self.stats_path:
            return
        tmp = self.stats_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"settings": self.settings, "directions": self.counts}, f)
        os.replace(tmp, self.stats_path)

    def run(self):
        self.read_control()
        self.write_stats()
        next_look = time.monotonic()
        socks = {s.fileno(): n for n, s in self.ports.items()}
        while not self.stop:
            now = time.monotonic()
            if now >= next_look:
                self.read_control()
                self.write_stats()
                next_look = now + 0.5
            timeout = next_look - now
            if self.queue:
                timeout = min(timeout, max(0.0, self.queue[0][0] - now))
            try:
                ready, _, _ = select.select(list(socks), [], [], timeout)
            except InterruptedError:
                continue
            for fd in ready:
                self.take(socks[fd])
            self.send_due()
        self.write_stats()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--near", required=True)
    ap.add_argument("--far", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--stats")
    a = ap.parse_args()
    relay = Relay(a.near, a.far, a.control, a.stats)

    def _stop(signum, frame):
        relay.stop = True
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, _stop)
    relay.run()


if __name__ == "__main__":
    main()
