#!/usr/bin/env bash
# bench/run.sh - what `./run bench` runs once build/release is built.
#
#   bench/run.sh [PART...] [-OPTION...]   parts: footprint micro pass capacity secure flood lossy idle
#                                         (default: all);
#                                         options go to the micro benchmarks
#
#   footprint  stripped sizes (MinSizeRel, x86-64 and armhf) and private dirty memory of
#              the daemons in lanlab (root), beside their goals
#   micro      every executable in bench/ (Google Benchmark and the pass harness)
#   pass       wlsyn_server instructions per pass at 1, 64, 256, 1024 entries (callgrind)
#   capacity   answers per second against the bare echo in lanlab, with 1 and
#              1024 registered; the server's memory (root)
#   secure     secured sync against plain in lanlab: SEC_CHECK against CONFIG_CHECK answers
#              per second, change-to-flash time with 1, 10 and 100 extenders (root)
#   flood      a strict extender's change-to-flash time while 40,000 plain frames a second
#              are sent to it, against 2 s (root)
#   lossy      change-to-flash time, secured and plain, with the extenders behind impaired
#              links at 0, 10 and 30 % loss (root)
#   idle       CPU per minute of the idle server and clients in lanlab (root)
#
# BENCH_QUICK=1 shortens every window (for trying); the full run is what
# docs/performance.md reports. WLSYN_BUILD_DIR names the build (default build/release).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
export WLSYN_BUILD_DIR=${WLSYN_BUILD_DIR:-$ROOT/build/release}
PY=/usr/bin/python3
BENCH_DIR=$WLSYN_BUILD_DIR/bench

parts=() opts=()
for a in "$@"; do
  case $a in -*) opts+=("$a") ;; *) parts+=("$a") ;; esac
done
[ ${#parts[@]} -eq 0 ] && parts=(footprint micro pass capacity secure flood lossy idle)

rc=0
micro() {
  local b found=0 quick=()
  [ "${BENCH_QUICK:-}" = 1 ] && quick=(--benchmark_min_time=0.05)
  for b in "$BENCH_DIR"/*; do
    if [ ! -f "$b" ] || [ ! -x "$b" ]; then continue; fi
    found=1
    echo "=== ${b#"$ROOT"/}"
    "$b" "${quick[@]}" "${opts[@]}" || rc=1
  done
  [ "$found" = 1 ] || { echo "bench: no benchmarks built in $BENCH_DIR"; rc=1; }
}

needs_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: $1 skipped: lanlab needs root"
    return 1
  fi
}

for part in "${parts[@]}"; do
  case $part in
    footprint)
      echo "=== footprint"
      if [ "$(id -u)" -eq 0 ]; then "$PY" "$HERE/bench_footprint.py" || rc=1
      else "$PY" "$HERE/bench_footprint.py" sizes || rc=1; echo "bench: memory skipped: lanlab needs root"
      fi ;;
    micro) micro ;;
    pass)
      echo "=== instructions per pass"
      "$PY" "$HERE/bench_pass_instructions.py" || rc=1 ;;
    capacity)
      echo "=== capacity"
      needs_root capacity && { "$PY" "$HERE/bench_capacity.py" || rc=1; } ;;
    secure)
      echo "=== secured sync"
      needs_root "secured sync" && { "$PY" "$HERE/bench_secure.py" || rc=1; } ;;
    flood)
      echo "=== strict extender under a plain flood"
      needs_root "plain flood" && { "$PY" "$HERE/bench_flood_follow.py" || rc=1; } ;;
    lossy)
      echo "=== lossy links"
      needs_root "lossy links" && { "$PY" "$HERE/bench_secure.py" lossy || rc=1; } ;;
    idle)
      echo "=== idle CPU"
      needs_root "idle CPU" && { "$PY" "$HERE/bench_idle_cpu.py" || rc=1; } ;;
    *) echo "bench: unknown part $part (footprint micro pass capacity secure flood lossy idle)" >&2; rc=1 ;;
  esac
done
exit $rc
