#!/usr/bin/python3
"""Footprint of what ships, beside its goals: stripped sizes of the daemons and libplcmgr.so
(MinSizeRel, x86-64 and armhf), and private dirty memory of each daemon in steady state in
lanlab (a gateway and one extender in step).

  sudo WLSYN_BUILD_DIR=build/release /usr/bin/python3 bench/bench_footprint.py [sizes|memory]

WLSYN_ARMHF_BUILD_DIR names the armhf build (default build/release-armhf; ./run bench builds it);
sizes of a build that is not there are reported as missing. Memory is Private_Dirty of
/proc/PID/smaps_rollup (the pages the process wrote, that no other process shares), read after
the extender took the configuration and checked in twice; the largest contributors come from
/proc/PID/smaps, each program's and library's .bss counted with it (its program headers, read
with readelf, tell where it lies), so that "[anon]" is only what no object explains.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
os.environ.setdefault("LANLAB_DIR", "/dev/shm/lanlab")

import lanlab  # noqa: E402

KIB = 1024
# The size rule: each daemon and the library at most 32 KiB stripped, on both architectures.
SIZE_GOALS = {   # (file, architecture) -> stripped size goal in bytes
    ("bin/wlsyn_server", "x86-64"): 32 * KIB,
    ("bin/wlsyn_client", "x86-64"): 32 * KIB,
    ("lib/libplcmgr.so", "x86-64"): 32 * KIB,
    ("bin/wlsyn_server", "armhf"): 32 * KIB,
    ("bin/wlsyn_client", "armhf"): 32 * KIB,
    ("lib/libplcmgr.so", "armhf"): 32 * KIB,
}
STRIP = {"x86-64": "strip", "armhf": "arm-linux-gnueabihf-strip"}
MEMORY_GOAL = 256 * KIB

MODEL = {
    "radio": {"setting": 1},
    "wifi": [{"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
              "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
              "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
              "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}


def stripped_size(path, arch):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "f")
        subprocess.run([STRIP[arch], "-o", out, path], check=True)
        return os.path.getsize(out)


def sizes():
    builds = {"x86-64": lanlab.find_build_dir(),
              "armhf": os.environ.get("WLSYN_ARMHF_BUILD_DIR") or
              os.path.join(REPO, "build", "release-armhf")}
    ok = True
    print("stripped sizes, MinSizeRel")
    print()
    print("| file | architecture | size | goal |")
    print("|---|---|---:|---:|")
    for (name, arch), goal in SIZE_GOALS.items():
        path = os.path.join(builds[arch], name)
        if not os.path.exists(path) or shutil.which(STRIP[arch]) is None:
            print("| %s | %s | missing | <= %d KiB |" % (os.path.basename(name), arch, goal // KIB))
            ok = False
            continue
        n = stripped_size(path, arch)
        ok &= n <= goal
        print("| %s | %s | %.1f KiB (%d bytes)%s | <= %d KiB |"
              % (os.path.basename(name), arch, n / KIB, n, "" if n <= goal else " OVER",
                 goal // KIB))
    return ok


def smaps_rollup(pid):
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == "kB":
                out[parts[0].rstrip(":")] = int(parts[1]) * KIB
    return out


def bss_ranges(pid):
    """[(start, end, name)]: where each mapped ELF object's .bss lies past its file-backed pages
    (the anonymous mapping the loader adds after the writable segment), from its program
    headers."""
    loads = {}   # path -> [(offset from the first segment, filesz, memsz)], writable PT_LOADs
    bases = {}   # path -> load address (the mapping of file offset 0)
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            head = line.split()
            if len(head) > 5 and head[5].startswith("/") and int(head[2], 16) == 0:
                bases.setdefault(head[5], int(head[0].split("-")[0], 16))
    for path in bases:
        try:
            out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True,
                                 check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            continue
        first = None
        for row in out.splitlines():
            cols = row.split()
            if len(cols) >= 8 and cols[0] == "LOAD":
                vaddr = int(cols[2], 16)
                first = vaddr if first is None else first
                if any("W" in c for c in cols[6:-1]):
                    loads.setdefault(path, []).append(
                        (vaddr - first, int(cols[4], 16), int(cols[5], 16)))
    ranges = []
    page = os.sysconf("SC_PAGE_SIZE")
    for path, segs in loads.items():
        for vaddr, filesz, memsz in segs:
            start = (vaddr + filesz + page - 1) // page * page
            end = (vaddr + memsz + page - 1) // page * page
            if end > start:
                ranges.append((bases[path] + start, bases[path] + end, os.path.basename(path)))
    return ranges


def dirty_by_mapping(pid, top=4):
    """The mappings with the most private dirty memory: [(name, bytes)]. A file's .bss counts
    with the file; "[anon]" is what no object's .bss explains (the loader's own allocations,
    the threads' TLS, mmap'ed memory)."""
    bss = bss_ranges(pid)
    per = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if head and "-" in head[0] and not head[0].endswith(":"):
                if len(head) > 5:
                    name = os.path.basename(head[5])
                else:
                    lo, hi = (int(a, 16) for a in head[0].split("-"))
                    name = next((n for s, e, n in bss if s <= lo and hi <= e), "[anon]")
            elif head and head[0] == "Private_Dirty:":
                per[name] = per.get(name, 0) + int(head[1]) * KIB
    return sorted(per.items(), key=lambda kv: -kv[1])[:top]


def wait_for(what, cond, timeout):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.2)


def memory():
    if os.geteuid() != 0:
        print("memory: skipped, lanlab needs root")
        return True
    build = lanlab.find_build_dir()
    rows = []
    with lanlab.LanLab(extenders=1, peer=False, bin_dir=os.path.join(build, "bin")) as lab:
        gw, ex = lab.gateway, lab.extenders[0]
        gw.dmctl("import", "-", input=MODEL)
        m = dict(MODEL, wifi=[dict(MODEL["wifi"][0], ssid="Extender")],
                 plc=[{"macAddress": "00:1A:2B:3C:4E:01"}])
        ex.dmctl("import", "-", input=m)
        server = gw.start("wlsyn_server", [])
        client = ex.start("wlsyn_client", [])
        wait_for("the extender in step", lambda: ex.read("/var/wlSynSerMacFile") is not None and
                 b"\r\n" in (gw.read("/tmp/plc_list.txt") or b""), 60)
        time.sleep(11)   # two checks (every 5 s) in steady state
        for proc, name in ((server, "wlsyn_server"), (client, "wlsyn_client")):
            with open("/proc/%d/comm" % proc.pid) as f:
                assert f.read().strip() == name, "pid %d is not %s" % (proc.pid, name)
            r = smaps_rollup(proc.pid)
            rows.append((name, r["Private_Dirty"], r["Rss"], dirty_by_mapping(proc.pid, top=6)))
        for p in (server, client):
            p.stop()
    ok = True
    print("memory in steady state, lanlab (a gateway and one extender in step), "
          "/proc/PID/smaps_rollup")
    print()
    print("| daemon | private dirty | goal | resident | most private dirty in |")
    print("|---|---:|---:|---:|---|")
    for name, dirty, rss, top in rows:
        ok &= dirty <= MEMORY_GOAL
        where = ", ".join("%s %d KiB" % (n, b // KIB) for n, b in top)
        print("| %s | %d KiB%s | <= %d KiB | %d KiB | %s |"
              % (name, dirty // KIB, "" if dirty <= MEMORY_GOAL else " OVER",
                 MEMORY_GOAL // KIB, rss // KIB, where))
    return ok


def main(argv):
    parts = argv or ["sizes", "memory"]
    ok = True
    for i, part in enumerate(parts):
        if i:
            print()
        ok &= {"sizes": sizes, "memory": memory}[part]()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
