"""The daemons as they run on a device: an unprivileged user whose only capability is
CAP_NET_RAW (setpriv, as the systemd units and procd scripts start them). They sync a gateway
and an extender; without the capability they refuse to start with one line."""
import json
import os
import pwd
import shutil
import subprocess

import pytest

import lanlab

from test_sync_support import (EXTENDER, GATEWAY, SER_MAC_FILE, READY, lab, setup_device,
                               status_line, synced_view, wait_until)

USER = "nobody"
CAP_NET_RAW = 13
CAP_ONLY_NET_RAW = "%016x" % (1 << CAP_NET_RAW)
REFUSAL = "no permission to open a raw socket (needs CAP_NET_RAW), exit"


def _setpriv(*caps):
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv (util-linux) missing")
    pw = pwd.getpwnam(USER)
    argv = ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups",
            "--no-new-privs"]
    if caps:
        # Bounding set down to CAP_NET_RAW; inherited and ambient, so it survives the exec.
        argv += ["--bounding-set=-all,+net_raw", "--inh-caps=-all,+net_raw",
                 "--ambient-caps=-all,+net_raw"]
    else:
        argv += ["--bounding-set=-all", "--inh-caps=-all"]
    return argv


def _give_files_to_user(dev):
    """The daemon's files writable by the user: its data model, /tmp and /var of the device."""
    uid, gid = pwd.getpwnam(USER).pw_uid, pwd.getpwnam(USER).pw_gid
    for root, dirs, files in os.walk(dev.state_dir):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, uid, gid)
    os.chmod(dev.tmp, 0o1777)
    os.chmod(dev.var, 0o1777)


def export(dev, flash=False):
    """dmctl export as the daemons' user: the platform takes only a state folder of its own."""
    argv = _setpriv() + [dev.resolve("dmctl"), "--state-dir", dev.state_dir, "export",
                         "--secrets"] + (["--flash"] if flash else [])
    r = subprocess.run(argv, capture_output=True, env=dev.env(inside=False), timeout=30,
                       check=True)
    return json.loads(r.stdout)


def _start(dev, program, caps=True):
    # The program's path as the device reaches it: lanlab does that for the
    # program it starts (setpriv), not for its arguments (a checkout under /tmp).
    return dev.start("setpriv", _setpriv(*(["net_raw"] if caps else [])) +
                     [lanlab._seen_from_device(dev.resolve(program)), "-v", "2"])


def _status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def _assert_unprivileged(proc, program):
    # The lab's wrappers exec one another, the last one the daemon.
    wait_until(lambda: _status(proc.pid)["Name"] == program, 10, what="%s started" % program)
    st = _status(proc.pid)
    nobody = str(pwd.getpwnam(USER).pw_uid)
    assert st["Uid"].split() == [nobody] * 4
    assert st["CapEff"] == st["CapPrm"] == st["CapBnd"] == CAP_ONLY_NET_RAW, st
    assert st["NoNewPrivs"] == "1"


def test_unprivileged_daemons_with_cap_net_raw_only_sync():
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, GATEWAY)
        setup_device(ex, EXTENDER[0])
        for dev in (gw, ex):
            _give_files_to_user(dev)

        server = _start(gw, "wlsyn_server")
        server.wait_log(READY, timeout=20)
        client = _start(ex, "wlsyn_client")
        _assert_unprivileged(server, "wlsyn_server")
        _assert_unprivileged(client, "wlsyn_client")

        want = synced_view(export(gw))
        wait_until(lambda: synced_view(export(ex)) == want and
                   synced_view(export(ex, flash=True)) == want, 20,
                   what="the extender in step with the gateway")
        wait_until(lambda: ex.read(SER_MAC_FILE) == status_line(gw.mac), 12,
                   what="the extender's status file")
        wait_until(lambda: b"02:00:00:00:10:0A" in (gw.read("/tmp/plc_list.txt") or b""), 12,
                   what="the extender in the gateway's list")
        # Written by the user, not by root.
        nobody = pwd.getpwnam(USER).pw_uid
        assert os.stat(ex.path(SER_MAC_FILE)).st_uid == nobody
        assert os.stat(gw.path("/tmp/plc_list.txt")).st_uid == nobody
        assert server.alive() and client.alive()


@pytest.mark.parametrize("program", ["wlsyn_server", "wlsyn_client"])
def test_without_cap_net_raw_a_daemon_refuses_to_start(program):
    with lab(extenders=1) as lb:
        dev = lb.gateway if program == "wlsyn_server" else lb.extenders[0]
        setup_device(dev, GATEWAY if program == "wlsyn_server" else EXTENDER[0])
        _give_files_to_user(dev)
        proc = _start(dev, program, caps=False)
        # Without the check it would retry its socket for ever.
        assert proc.wait(timeout=20) == 255, proc.log_text()
        lines = [l for l in proc.log_text().splitlines() if l.strip()]
        assert len(lines) == 1 and lines[0].endswith(REFUSAL), lines
