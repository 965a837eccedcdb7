"""What a crash of a daemon could leave behind: the daemons are not dumpable
(no core file, whatever the core limit), and once a configuration has been
sent and applied, the pre-shared key is no longer spread over their memory.
The copies are counted by reading each daemon's writable memory, as root."""
import os
import signal
import subprocess
import time

import pytest

from conftest import START_PAUSE_VAR
from test_sync_support import (BIN_DIR, EXTENDER, GATEWAY, changed_model, export, lab,
                               setup_device, start_client, start_server, synced_view, wait_until)

PSK = b"gw-Psk-memory-scan-7f3e21"


def _daemon_pid(proc, name, timeout=10.0):
    """The pid of the program `name` started through lanlab's wrapper."""
    deadline = time.monotonic() + timeout
    while True:
        pid = _find_below(proc.pid, name)
        if pid:
            return pid
        if time.monotonic() > deadline:
            raise AssertionError("%s not found below pid %d" % (name, proc.pid))
        time.sleep(0.1)


def _find_below(top, name):
    todo, seen = [top], set()
    while todo:
        pid = todo.pop()
        seen.add(pid)
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == name:
                return pid
        except OSError:
            pass
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) not in seen:
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                if ppid == pid:
                    todo.append(int(entry))
    return None


# The shortest piece of a key that counts as a copy of it: chunks of a text
# left in a saved register or a reused buffer hold a key only in part.
PIECE = 8
# Writable mappings this large are reservations, not data: AddressSanitizer's
# shadow (terabytes; sanitizer state only) in the asan build.
RESERVATION = 1 << 40
CHUNK = 1 << 24
# The asan build records a stack trace for each allocation; its quick walk
# along frame pointers takes whatever cJSON keeps in that register (a pointer
# into the text it copies) for a frame and stores 8 bytes of the text as a
# return address. The walk by unwind tables records only real frames. Other
# builds ignore the variable.
SANITIZER_ENV = {"ASAN_OPTIONS": "fast_unwind_on_malloc=0"}


def _writable_memory(pid, overlap):
    """(address, bytes) of the writable mappings of pid, in chunks that
    overlap by `overlap` bytes."""
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "w" not in fields[1]:
                continue
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            if hi - lo >= RESERVATION:
                continue
            for at in range(lo, hi, CHUNK):
                try:
                    mem.seek(at)
                    yield at, mem.read(min(hi - at, CHUNK + overlap))
                except OSError:
                    continue


def _places_in_memory(pid, secrets):
    """Per secret: the places in the writable memory of pid (heap, stack, data)
    that hold it whole or a piece of it (PIECE bytes or more)."""
    spans = {s: set() for s in secrets}
    for at, data in _writable_memory(pid, max(len(s) for s in secrets)):
        for s in secrets:
            for k in range(len(s) - PIECE + 1):
                piece = s[k:k + PIECE]
                i = data.find(piece)
                while i >= 0:
                    spans[s].add(at + i)
                    i = data.find(piece, i + 1)
    places = {}
    for s, starts in spans.items():
        n, end = 0, None
        for a in sorted(starts):   # overlapping or adjacent pieces form one place
            if end is None or a > end:
                n += 1
            end = a + PIECE
        places[s] = n
    return places


def _copies_in_memory(pid, secret):
    return _places_in_memory(pid, [secret])[secret]


NEW_PSK = b"gw-Psk-after-change-51d0c9"
WEP_KEYS = [k.encode() for k in GATEWAY["wifi"][0]["keys1"]]   # 13 characters each


def test_only_the_data_model_holds_the_keys_once_they_were_sent_and_applied():
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, changed_model(GATEWAY, wpaPsk=PSK.decode()))
        setup_device(ex, EXTENDER[0])
        server = start_server(gw, env=SANITIZER_ENV)
        client = start_client(ex, env=SANITIZER_ENV)
        pids = {"wlsyn_server": _daemon_pid(server, "wlsyn_server"),
                "wlsyn_client": _daemon_pid(client, "wlsyn_client")}
        want = synced_view(export(gw))
        wait_until(lambda: synced_view(export(ex, flash=True)) == want, 20,
                   what="extender in step with the gateway")
        time.sleep(6)   # a check-in round after the answer
        places = {name: _places_in_memory(pid, [PSK] + WEP_KEYS) for name, pid in pids.items()}
        print("places holding a key or a piece of one after a sync round: %r" % places)
        # The one copy left of each key is the data model's own (the
        # platform's cache): the record, the snapshot, its JSON trees, the
        # frames and the registers saved on the stack hold none of it.
        for name, per_key in places.items():
            assert per_key == {k: 1 for k in [PSK] + WEP_KEYS}, (name, per_key)

        # A new key: once it is applied, the old one is gone from both.
        gw.dmctl("import", "-", input=changed_model(export(gw), wpaPsk=NEW_PSK.decode()))
        wait_until(lambda: export(ex, flash=True)["wifi"][0]["wpaPsk"] == NEW_PSK.decode(), 20,
                   what="the new key applied on the extender")
        time.sleep(6)
        old = {name: _copies_in_memory(pid, PSK) for name, pid in pids.items()}
        new = {name: _copies_in_memory(pid, NEW_PSK) for name, pid in pids.items()}
        print("after a change of key: old key %r, new key %r" % (old, new))
        assert old == {"wlsyn_server": 0, "wlsyn_client": 0}, old
        assert new == {"wlsyn_server": 1, "wlsyn_client": 1}, new


def _core_files(folder):
    return [n for n in os.listdir(folder) if n.startswith("core")]


@pytest.mark.parametrize("program", ["wlsyn_server", "wlsyn_client"])
def test_a_crash_writes_no_core_file(tmp_path, program):
    # With an unlimited core size and the kernel's plain "core" pattern, a
    # dumpable program that aborts leaves a core file in its folder: the
    # control shows this machine does; the daemons must not.
    with open("/proc/sys/kernel/core_pattern") as f:
        if not f.read().startswith("core"):
            pytest.skip("core files go elsewhere on this machine (core_pattern)")
    state = tmp_path / "state"
    env = dict(os.environ, CMS_STATE_DIR=str(state))
    env.pop(START_PAUSE_VAR, None)   # the real start-up pause: 1.5 s is well inside it
    subprocess.run([os.path.join(BIN_DIR, "dmctl"), "save"], env=env, check=True, timeout=60)

    def crash(argv, folder):
        folder.mkdir()
        p = subprocess.Popen(["prlimit", "--core=unlimited", "--"] + argv, cwd=str(folder),
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)       # well into the start-up pause
        os.kill(p.pid, signal.SIGABRT)
        p.wait(20)
        return p.returncode, _core_files(str(folder))

    rc, cores = crash(["sleep", "30"], tmp_path / "control")
    if not cores:
        pytest.skip("no core file even from a dumpable program here")
    rc, cores = crash(["unshare", "-n", "--", os.path.join(BIN_DIR, program)], tmp_path / "daemon")
    assert rc == -signal.SIGABRT, rc
    assert cores == [], cores
