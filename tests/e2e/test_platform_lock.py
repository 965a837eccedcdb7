"""The data-model lock between real processes: dmctl and a worker program
on the platform API, one state directory, no fakes."""
import fcntl
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("WLSYN_BUILD_DIR", ROOT / "build" / "default"))
DMCTL = BUILD / "bin" / "dmctl"
WORKER = BUILD / "tests" / "platform_worker"
PIPE_SIZE = 4096


@pytest.fixture
def env(tmp_path):
    e = dict(os.environ)
    e["CMS_STATE_DIR"] = str(tmp_path / "state")
    e.pop("CMS_LOG_STDERR", None)
    return e


def dmctl(env, *args, stdin=None, timeout=60):
    return subprocess.run([str(DMCTL), *args], env=env, input=stdin, capture_output=True,
                          text=True, timeout=timeout)


def test_holder_makes_others_wait_out_their_timeout_and_its_death_frees_the_lock(env):
    assert dmctl(env, "get", "wifi.wl0.ssid").returncode == 0   # state created
    holder = subprocess.Popen([str(DMCTL), "lock", "--hold", "8"], env=env,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        start = time.monotonic()
        r = dmctl(env, "set", "wifi.wl0.ssid=X")
        waited = time.monotonic() - start
        assert r.returncode == 2
        lines = r.stderr.splitlines()
        assert re.fullmatch(r"failed to get lock, ret=-?\d+", lines[0]), r.stderr
        assert f"pid {holder.pid} (dmctl), caller dmctl_lock" in r.stderr
        assert 4.0 <= waited < 30, "the 5000 ms timeout is honoured"
        # A program on the platform API: its lock dump names the holder.
        daemon = subprocess.run([str(WORKER), "lock-once", "200"],
                                env=dict(env, CMS_LOG_STDERR="1"), capture_output=True,
                                text=True, timeout=30)
        assert daemon.returncode == 2
        assert re.search(r"lockOnce:\d+: failed to get lock, ret=9804", daemon.stderr), daemon.stderr
        assert f"data-model lock held by pid {holder.pid} (dmctl), caller dmctl_lock" in daemon.stderr
        holder.send_signal(signal.SIGKILL)
        holder.wait(timeout=30)
        start = time.monotonic()
        r = dmctl(env, "get", "wifi.wl0.ssid")
        assert r.returncode == 0, r.stderr
        assert time.monotonic() - start < 4.0, "no wait for a dead holder"
        assert r.stdout == "wlsyn\n"   # the refused set changed nothing
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()


def test_two_processes_incrementing_under_the_lock_lose_no_update(env):
    assert dmctl(env, "set", "radio.setting=0").returncode == 0
    workers = [subprocess.Popen([str(WORKER), "incr", "1000"], env=env, stderr=subprocess.PIPE,
                                text=True) for _ in range(2)]
    for w in workers:
        _, err = w.communicate(timeout=240)
        assert w.returncode == 0, err
    r = dmctl(env, "get", "radio.setting")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "2000\n"


def test_program_log_and_direct_syslog_show_on_stderr_when_asked(env):
    quiet = subprocess.run([str(WORKER), "log"], env=env, capture_output=True, text=True,
                           timeout=30)
    assert quiet.returncode == 0
    assert quiet.stderr == ""   # stderr is a pipe and CMS_LOG_STDERR is unset

    env["CMS_LOG_STDERR"] = "1"
    r = subprocess.run([str(WORKER), "log"], env=env, capture_output=True, text=True,
                       timeout=30)
    assert r.returncode == 0
    assert "platform_worker" in r.stderr
    assert "logLines:1: error line 3" in r.stderr
    assert "direct syslog line" in r.stderr
    assert "debug line" not in r.stderr   # above the threshold of 3


def waiting_to_write(proc):
    """Whether the process sleeps in a write to a pipe."""
    try:
        return "pipe_write" in Path(f"/proc/{proc.pid}/wchan").read_text()
    except OSError:
        return False


@pytest.mark.parametrize("args", [["export", "--secrets"], ["get", "wifi.wl0.ssid"]],
                         ids=["export", "get"])
def test_output_into_a_full_pipe_does_not_hold_the_lock(env, args):
    assert dmctl(env, "set", "wifi.wl0.ssid=Before").returncode == 0
    want = dmctl(env, *args).stdout
    # A pipe that is full, and that nobody reads until the end.
    rd, wr = os.pipe()
    fcntl.fcntl(wr, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    os.write(wr, b"x" * PIPE_SIZE)
    blocked = subprocess.Popen([str(DMCTL), *args], env=env, stdout=wr)
    os.close(wr)
    try:
        deadline = time.monotonic() + 30
        while not waiting_to_write(blocked) and blocked.poll() is None and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        assert waiting_to_write(blocked)
        # Before: the blocked dmctl held the lock, so this waited out its
        # 5000 ms and failed with status 2.
        r = dmctl(env, "set", "wifi.wl0.ssid=WhileBlocked")
        assert r.returncode == 0, r.stderr
        assert dmctl(env, "get", "wifi.wl0.ssid").stdout == "WhileBlocked\n"
        # The blocked one then finishes, whole, with what it read before the set.
        with os.fdopen(rd, "r") as f:
            rd = -1
            got = f.read()
        assert blocked.wait(timeout=60) == 0
        assert got == "x" * PIPE_SIZE + want
    finally:
        if rd >= 0:
            os.close(rd)
        if blocked.poll() is None:
            blocked.kill()
            blocked.wait()
