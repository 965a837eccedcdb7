#!/usr/bin/env bash
# Checks of what ships, run by ./run test:
#
#   ship-check.sh needed BUILD_DIR...  needed libraries of every shipped binary against
#                                      dist/needed-libs.txt (the preset is the folder's name)
#   ship-check.sh install BUILD_DIR    install into BUILD_DIR/stage, then build tests/install/host.c
#                                      against it with pkg-config and with find_package, and run
#                                      both with the driver simulator
#   ship-check.sh services BUILD_DIR   the daemons installed with --prefix BUILD_DIR/services-tree:
#                                      every path the units and procd scripts name in that tree,
#                                      systemd-analyze verify and security (exposure <= 2.0) of
#                                      the units, the procd init scripts through shellcheck
#   ship-check.sh man                  mandoc -T lint of the man pages
#   ship-check.sh size BUILD_DIR...    the size rule: each daemon, wlsyn_pair and libplcmgr.so at most
#                                      32 KiB stripped, no C++ runtime
#   ship-check.sh format               clang-format --dry-run --Werror of every tracked C/C++ file
#   ship-check.sh runpath BUILD_DIR    no ELF of BUILD_DIR/bin, BUILD_DIR/lib or of the installed
#                                      tree has an empty RUNPATH or RPATH element (the loader
#                                      reads an empty one as the current folder)
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LIST=$ROOT/dist/needed-libs.txt
PREFIX=/usr/local   # the install prefix of the presets

fail() { echo "ship-check: $*" >&2; return 1; }

# needed_of FILE: its DT_NEEDED entries, one a line.
needed_of() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

check_needed() {
  local dir preset file allowed extra lib bad=0 checked=0
  for dir in "$@"; do
    preset=$(basename "$dir")
    extra=$(sed -n "s/^$preset:[[:space:]]*//p" "$LIST")
    while read -r file allowed; do
      case $file in ''|'#'*|*:) continue ;; esac
      if [ ! -f "$dir/$file" ]; then
        echo "needed $preset: $file missing"; bad=1; continue
      fi
      checked=$((checked + 1))
      local got=() unexpected=()
      mapfile -t got < <(needed_of "$dir/$file")
      for lib in "${got[@]}"; do
        case " $allowed $extra " in *" $lib "*) ;; *) unexpected+=("$lib") ;; esac
      done
      if [ ${#unexpected[@]} -gt 0 ]; then
        echo "needed $preset: $file needs ${unexpected[*]} (allowed: $allowed $extra)"; bad=1
      else
        echo "needed $preset: $file: ${got[*]}"
      fi
    done <"$LIST"
  done
  echo "needed: $checked files checked, $([ $bad = 0 ] && echo all as listed || echo NOT as listed)"
  return $bad
}

# The staging tree of a build folder: cmake --install with DESTDIR (into STAGE, by default
# BUILD_DIR/stage).
stage_install() {
  local dir=$1 stage=${2:-$1/stage}
  rm -rf "$stage"
  if ! DESTDIR=$stage cmake --install "$dir" >"$dir/stage.log" 2>&1; then
    cat "$dir/stage.log" >&2; fail "cmake --install $dir failed"; return 1
  fi
  echo "$stage$PREFIX"
}

# run_host PROGRAM: runs the host with the simulator's lab scenario; checks what it printed.
run_host() {
  local out sc=$ROOT/platform/plcdrv_sim/scenarios pw
  # The library warns about a password file that others can read; git checks the lab's out 0644.
  pw=$(dirname "$1")/device_password
  install -m 600 "$sc/lab_device_password" "$pw" || { fail "cannot copy the lab password"; return 1; }
  out=$(env -u PLCDRV_STATE PLCDRV_SCENARIO="$sc/lab.json" \
        PLCMGR_DEVICE_PASSWORD_FILE="$pw" "$1" 2>&1) || {
    echo "$out"; fail "$1 failed"; return 1; }
  printf '    %s\n' "${out//$'\n'/$'\n'    }"
  if ! grep -qx 'mac: 00:b0:52:10:00:00' <<<"$out" || ! grep -qx 'alias: Gateway adapter' <<<"$out"
  then
    fail "$1 did not report the simulated adapter"; return 1
  fi
}

check_install() {
  local dir=$1 tree cc=${CC:-cc} work
  tree=$(stage_install "$dir") || return 1
  echo "installed into ${tree#"$ROOT"/}:"
  (cd "$tree" && find . \( -type f -o -type l \) | sort | sed 's/^\./    /')
  work=$dir/consumer
  rm -rf "$work" && mkdir -p "$work"

  echo "pkg-config: $(PKG_CONFIG_PATH=$tree/lib/pkgconfig pkg-config --cflags --libs plcmgr)"
  # shellcheck disable=SC2046  # flags are words
  "$cc" -Wall -Werror -o "$work/host-pkgconfig" "$ROOT/tests/install/host.c" \
    $(PKG_CONFIG_PATH=$tree/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR='' pkg-config --cflags --libs plcmgr) \
    -lplcmgr_drv -Wl,-rpath,"$tree/lib" || { fail "pkg-config build failed"; return 1; }
  run_host "$work/host-pkgconfig" || return 1

  if ! cmake -S "$ROOT/tests/install" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$tree" \
         -DPLCMGR_DRIVER_LIBRARY="$tree/lib/libplcmgr_drv.so" >"$work/cmake.log" 2>&1 ||
     ! cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    cat "$work/cmake.log"; fail "find_package build failed"; return 1
  fi
  echo "find_package: $(grep -o 'plcmgr_DIR.*' "$work/cmake/CMakeCache.txt" | head -n 1)"
  run_host "$work/cmake/plcmgr_host" || return 1
  echo "install: both consumer builds ran"
}

# installed_field FILE PATTERN: the first value of a line "PATTERN..." (a sed prefix) of FILE,
# its first word.
installed_field() { sed -n "s|^[[:space:]]*$2||p" "$1" | head -n 1 | cut -d' ' -f1; }

# The service files as installed with --prefix: every path they name lies in that tree and is
# there; systemd-analyze verify and security (exposure at most SECURITY_MAX); shellcheck of the
# procd scripts.
SECURITY_MAX=2.0
check_services() {
  local dir=$1 tree=$1/services-tree u bad=0 out path level levels=()
  rm -rf "$tree"
  if ! cmake --install "$dir" --prefix "$tree" --component daemons >"$dir/services.log" 2>&1; then
    cat "$dir/services.log" >&2; fail "cmake --install $dir --prefix $tree failed"; return 1
  fi
  for u in "$tree"/lib/systemd/system/*.service "$tree"/etc/init.d/*; do
    for path in "$(installed_field "$u" 'ExecStart=')" "$(installed_field "$u" 'PROG=')" \
                "$(installed_field "$u" 'procd_set_param capabilities ')"; do
      [ -z "$path" ] && continue
      case $path in
        "$tree"/*) [ -e "$path" ] || { echo "services: ${u#"$tree"/} names $path, not installed"; bad=1; } ;;
        *) echo "services: ${u#"$tree"/} names $path, outside the prefix $tree"; bad=1 ;;
      esac
    done
  done
  [ $bad = 0 ] && echo "services: every path the units and scripts name is in the installed tree"
  # systemd-analyze reports unknown keys and bad values but exits 0 for some: any line fails.
  if ! out=$(systemd-analyze verify --man=no "$tree"/lib/systemd/system/*.service 2>&1) ||
     [ -n "$out" ]; then
    echo "$out"; echo "systemd-analyze verify: FAILED"; bad=1
  else
    echo "systemd-analyze verify: $(cd "$tree/lib/systemd/system" && echo *.service) clean"
  fi
  # The exposure of each unit file as it is (offline: no service manager needed), against
  # the goal; --threshold counts in tenths.
  for u in "$tree"/lib/systemd/system/*.service; do
    out=$(systemd-analyze security --offline=true --no-pager \
          --threshold="${SECURITY_MAX/./}" "$u" 2>&1)
    local rc=$?
    level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$out")
    if [ $rc -ne 0 ] || [ -z "$level" ]; then
      echo "$out" | grep -F '✗'
      echo "systemd-analyze security: $(basename "$u") ${level:-unknown}, above $SECURITY_MAX: FAILED"
      bad=1
    else
      echo "systemd-analyze security: $(basename "$u") $level (at most $SECURITY_MAX)"
    fi
    levels+=("$(basename "$u" .service) ${level:-unknown}")
  done
  if shellcheck "$tree"/etc/init.d/*; then
    echo "shellcheck: $(cd "$tree/etc/init.d" && echo *) clean"
  else
    echo "shellcheck: FAILED"; bad=1
  fi
  echo "services: $([ $bad = 0 ] && echo clean || echo FAILED), exposure $(printf '%s, ' "${levels[@]}" | sed 's/, $//')"
  return $bad
}

# The size rule of what ships: each daemon, wlsyn_pair and libplcmgr.so at most SIZE_MAX bytes
# stripped, and no C++ runtime in them: no library of it needed, no C++ symbol (operator new, iostreams,
# any mangled name) or exception support (__cxa_* but the C library's, the personality
# routine, the unwinder) imported, no exception tables.
SIZE_MAX=$((32 * 1024))
SHIPPED=(bin/wlsyn_server bin/wlsyn_client bin/wlsyn_pair lib/libplcmgr.so)
strip_tool() {
  case $(readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
    *X86-64*) echo strip ;;
    ARM) echo arm-linux-gnueabihf-strip ;;
    AArch64) echo aarch64-linux-gnu-strip ;;
    *) return 1 ;;
  esac
}

check_size() {
  local dir file path tool bytes bad=0 checked=0 work cxx arch
  work=$(mktemp -d) || return 1
  for dir in "$@"; do
    for file in "${SHIPPED[@]}"; do
      path=$dir/$file
      if [ ! -f "$path" ]; then echo "size $(basename "$dir"): $file missing"; bad=1; continue; fi
      checked=$((checked + 1))
      arch=$(readelf -h "$path" | sed -n 's/^ *Machine: *//p')
      if ! tool=$(strip_tool "$path") || ! "$tool" -o "$work/f" "$path"; then
        echo "size $(basename "$dir"): $file: cannot strip ($arch)"; bad=1; continue
      fi
      bytes=$(stat -c %s "$work/f")
      cxx=$( { needed_of "$path" | grep -E '^lib(stdc\+\+|gcc_s)\.'
               nm -D --undefined-only "$path" | awk '{print $NF}' |
                 grep -E '^(_Z|__gxx_|_Unwind_|__cxa_)' | grep -vE '^__cxa_(finalize|atexit)@'
               readelf -SW "$path" | grep -oE '\.gcc_except_table'; } | tr '\n' ' ')
      printf 'size %s: %-16s %6d bytes stripped (%s)' "$(basename "$dir")" "$(basename "$file")" \
        "$bytes" "$arch"
      if [ "$bytes" -gt "$SIZE_MAX" ]; then printf ', OVER %d' "$SIZE_MAX"; bad=1; fi
      if [ -n "$cxx" ]; then printf ', C++ runtime: %s' "$cxx"; bad=1; fi
      echo
    done
  done
  rm -rf "$work"
  echo "size: $checked files checked, $([ $bad = 0 ] && echo "all within $SIZE_MAX bytes, no C++ runtime" || echo NOT within the rule)"
  return $bad
}

# clang-format --dry-run --Werror over every C and C++ file git tracks.
check_format() {
  local files=()
  mapfile -d '' -t files < <(git -C "$ROOT" ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
  [ ${#files[@]} -gt 0 ] || { fail "no C or C++ files found (not a git checkout?)"; return 1; }
  if (cd "$ROOT" && clang-format --dry-run --Werror "${files[@]}"); then
    echo "clang-format: ${#files[@]} files clean"
  else
    echo "clang-format: FAILED (clang-format -i FILE, or git clang-format)"; return 1
  fi
}

check_man() {
  local pages=("$ROOT"/doc/man/*.[0-9])
  # Warnings and errors fail; style notes (such as pages not installed on this host) do not.
  if mandoc -T lint -W warning "${pages[@]}"; then
    echo "mandoc -T lint: ${#pages[@]} pages clean"
  else
    echo "mandoc -T lint: FAILED"; return 1
  fi
}

# runpath_of FILE: its RUNPATH and RPATH entries, one a line (none when it has neither).
runpath_of() {
  readelf -d "$1" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p'
}

check_runpath() {
  local dir=$1 tree file path bad=0 checked=0
  tree=$(stage_install "$dir" "$dir/stage-runpath") || return 1
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    while IFS= read -r path; do
      # Empty: the whole entry, or one element at its start, its end or between two colons.
      case ":$path:" in *::*)
        echo "runpath: ${file#"$dir"/} has an empty element in '$path'"; bad=1 ;;
      esac
    done < <(runpath_of "$file")
  done < <(find "$dir/bin" "$dir/lib" "$tree" -type f -print0 2>/dev/null)
  echo "runpath: $checked ELF files checked, $([ $bad = 0 ] && echo none with an empty element ||
    echo SOME with an empty element)"
  [ "$checked" -gt 0 ] || { fail "no ELF file under $dir"; return 1; }
  return $bad
}

absdir() { (cd "$1" 2>/dev/null && pwd) || fail "no build folder $1"; }

case ${1:-} in
  needed) shift; check_needed "$@" ;;
  install) d=$(absdir "$2") && check_install "$d" ;;
  services) d=$(absdir "$2") && check_services "$d" ;;
  man) check_man ;;
  size) shift; dirs=(); for a in "$@"; do dirs+=("$(absdir "$a")") || exit 1; done
        check_size "${dirs[@]}" ;;
  format) check_format ;;
  runpath) d=$(absdir "$2") && check_runpath "$d" ;;
  *) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 2 ;;
esac
