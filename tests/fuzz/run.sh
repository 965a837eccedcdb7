#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one.
#   tests/fuzz/run.sh SECONDS   run every target SECONDS long (in parallel)
#   tests/fuzz/run.sh --ci      a bounded run for ./run test
# Findings land in build/fuzz/artifacts/<target>/; the run fails if any target
# crashed. Executions per target are printed at the end.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-60}
[ "$secs" = "--ci" ] && secs=${WLSYN_FUZZ_CI_SECONDS:-20}
bdir=$root/build/fuzz
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S "$root" -B "$bdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWLSYN_BUILD_FUZZ=ON -DWLSYN_BUILD_TESTS=OFF -DWLSYN_BUILD_TOOLS=OFF -DWLSYN_NO_WERROR=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$bdir.configure.log" 2>&1 \
  || { echo "fuzz: configure failed (see $bdir.configure.log)"; tail -20 "$bdir.configure.log"; exit 1; }
cmake --build "$bdir" --target fuzz_all -j"$jobs" >"$bdir.build.log" 2>&1 \
  || { echo "fuzz: build failed (see $bdir.build.log)"; tail -30 "$bdir.build.log"; exit 1; }

targets=()
for t in "$bdir"/fuzz/*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets built"; exit 1; }

# Every target runs in parallel; with cores to spare, the slower targets run
# as several workers sharing one work corpus (executions are added up). A
# target marked fast (a file named "fast" in its folder) gets one worker.
nfast=0
for t in "${targets[@]}"; do [ -e "$root/tests/fuzz/$t/fast" ] && nfast=$((nfast + 1)); done
nslow=$(( ${#targets[@]} - nfast ))
slow_workers=${WLSYN_FUZZ_WORKERS:-$(( (jobs - nfast) / (nslow > 0 ? nslow : 1) ))}
[ "$slow_workers" -ge 1 ] || slow_workers=1
[ "$slow_workers" -le 3 ] || slow_workers=3
workers_of() { [ -e "$root/tests/fuzz/$1/fast" ] && echo 1 || echo "$slow_workers"; }

# The targets' scratch files live in one folder per run, removed at the end
# (libFuzzer may exit without running atexit handlers).
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/wlsyn-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export WLSYN_FUZZ_SCRATCH=$scratch

pids=(); logs=()
for t in "${targets[@]}"; do
  src=$root/tests/fuzz/$t
  work=$bdir/corpus/$t
  art=$bdir/artifacts/$t
  mkdir -p "$work" "$art"
  for w in $(seq 1 "$(workers_of "$t")"); do
    # Seeds and kept regression inputs are read; new inputs go to the work corpus.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$bdir/fuzz/$t" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$art/" "$work" "$src/corpus" >"$bdir/$t.$w.log" 2>&1 &
    pids+=($!); logs+=("$t:$bdir/$t.$w.log")
  done
done

declare -A execs failed
for i in "${!pids[@]}"; do
  t=${logs[$i]%%:*}; log=${logs[$i]#*:}
  wait "${pids[$i]}" || failed[$t]=$log
  n=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  execs[$t]=$(( ${execs[$t]:-0} + ${n:-0} ))
done

fail=0; total=0
for t in "${targets[@]}"; do
  total=$((total + execs[$t]))
  if [ -n "${failed[$t]:-}" ]; then
    fail=$((fail + 1)); echo "fuzz: $t FAILED, see ${failed[$t]}"; grep -m5 -E 'ERROR|SUMMARY|invariant' "${failed[$t]}"
  else
    echo "fuzz: $t ok, ${execs[$t]} executions in ${secs}s ($(workers_of "$t") worker(s))"
  fi
done
echo "fuzz: ${#targets[@]} targets, $total executions"
echo "fuzz: $(( ${#targets[@]} - fail )) passed, $fail failed"
[ $fail -eq 0 ]
