#!/usr/bin/env bash
# Checks of what ships, run by ./run test:
#
#   ship-check.sh needed BUILD_DIR...  needed libraries of every shipped binary against
#                                      dist/needed-libs.txt (the preset is the folder's name)
#   ship-check.sh install BUILD_DIR    install into BUILD_DIR/stage, then build tests/install/host.c
#                                      against it with pkg-config and with find_package, and run
#                                      both with the driver simulator
#   ship-check.sh services BUILD_DIR   systemd-analyze verify of the installed units (their
#                                      program paths pointed into the staging tree);
#                                      the procd init scripts through shellcheck
#   ship-check.sh man                  mandoc -T lint of the man pages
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

check_services() {
  local dir=$1 tree units u bad=0 out
  tree=$(stage_install "$dir") || return 1
  units=$dir/units-verify
  rm -rf "$units" && mkdir -p "$units"
  for u in "$tree"/lib/systemd/system/*.service; do
    sed "s|=$PREFIX/|=$tree/|g" "$u" >"$units/$(basename "$u")"
  done
  # systemd-analyze reports unknown keys and bad values but exits 0 for some: any line fails.
  if ! out=$(systemd-analyze verify --man=no "$units"/*.service 2>&1) || [ -n "$out" ]; then
    echo "$out"; echo "systemd-analyze verify: FAILED"; bad=1
  else
    echo "systemd-analyze verify: $(cd "$units" && echo *.service) clean"
  fi
  if shellcheck "$tree"/etc/init.d/*; then
    echo "shellcheck: $(cd "$tree/etc/init.d" && echo *) clean"
  else
    echo "shellcheck: FAILED"; bad=1
  fi
  return $bad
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
  runpath) d=$(absdir "$2") && check_runpath "$d" ;;
  *) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 2 ;;
esac
