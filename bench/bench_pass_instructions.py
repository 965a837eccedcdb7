#!/usr/bin/python3
"""Instructions per pass of wlsyn_server's loop with 1, 64, 256 and 1024
registered extenders, counted by callgrind over bench_server_pass (one queued
CONFIG_CHECK per pass, the check from the last entry, state folder on tmpfs),
and the ratio 1024 / 1.

  WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_pass_instructions.py
  BENCH_QUICK=1 ...            200 passes per figure instead of 1000
  BENCH_PROFILE_DIR=DIR ...    keep the callgrind files (callgrind_annotate DIR/callgrind.out.N)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

QUICK = os.environ.get("BENCH_QUICK") == "1"
PASSES = 200 if QUICK else 1000
ENTRIES = (1, 64, 256, 1024)
GOAL_RATIO = 1.5


def main():
    build = os.environ.get("WLSYN_BUILD_DIR") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "release")
    harness = os.path.join(build, "bench", "bench_server_pass")
    if not os.path.exists(harness):
        sys.exit("bench_pass_instructions: %s missing (./run bench builds it)" % harness)
    if shutil.which("valgrind") is None:
        sys.exit("bench_pass_instructions: valgrind is not installed")
    profile_dir = os.environ.get("BENCH_PROFILE_DIR")
    if profile_dir:
        os.makedirs(profile_dir, exist_ok=True)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    per_pass = {}
    for n in ENTRIES:
        state = tempfile.mkdtemp(prefix="bench_pass.", dir=base)
        try:
            out = os.path.join(profile_dir, "callgrind.out.%d" % n) if profile_dir else "/dev/null"
            r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                "--toggle-collect=server_pass*", harness, str(PASSES), str(n)],
                               capture_output=True, text=True, timeout=600,
                               env=dict(os.environ, CMS_STATE_DIR=state))
        finally:
            shutil.rmtree(state, ignore_errors=True)
        m = re.search(r"Collected : (\d+)", r.stderr)
        if r.returncode != 0 or not m:
            sys.exit("bench_pass_instructions: harness failed with %d entries:\n%s%s"
                     % (n, r.stdout, r.stderr[-2000:]))
        per_pass[n] = int(m.group(1)) / PASSES
    print("wlsyn_server instructions per pass (callgrind, %d passes per figure, one "
          "CONFIG_CHECK each)" % PASSES)
    print()
    print("| registered | instructions per pass |")
    print("|---:|---:|")
    for n in ENTRIES:
        print("| %d | %.0f |" % (n, per_pass[n]))
    print()
    print("ratio 1024 / 1: %.2f (goal <= %.1f)" % (per_pass[1024] / per_pass[1], GOAL_RATIO))


if __name__ == "__main__":
    main()
