"""Flash saves survive a saving process being killed at any moment."""
import json
import os
import random
import signal
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("WLSYN_BUILD_DIR", ROOT / "build" / "default"))
DMCTL = BUILD / "bin" / "dmctl"
WORKER = BUILD / "tests" / "platform_worker"

BASE = {
    "radio": {"setting": 1},
    "wifi": [
        {"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
         "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
         "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
         "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]},
    ],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}


@pytest.fixture
def env(tmp_path):
    e = dict(os.environ)
    e["CMS_STATE_DIR"] = str(tmp_path / "state")
    return e


def dmctl(env, *args, stdin=None):
    return subprocess.run([str(DMCTL), *args], env=env, input=stdin, capture_output=True,
                          text=True, timeout=60)


def with_ssid(ssid):
    doc = json.loads(json.dumps(BASE))
    doc["wifi"][0]["ssid"] = ssid
    return doc


def test_killed_saver_leaves_the_old_or_the_new_flash_copy(env, tmp_path):
    assert dmctl(env, "import", "-", stdin=json.dumps(BASE)).returncode == 0
    assert dmctl(env, "save").returncode == 0
    flash = tmp_path / "state" / "flash.json"
    rng = random.Random(2246)
    current = "HomeNet"   # what flash holds
    first = 0
    for _ in range(200):
        saver = subprocess.Popen([str(WORKER), "save-loop", str(first)], env=env,
                                 stdout=subprocess.PIPE, text=True)
        time.sleep(rng.uniform(0, 0.03))
        saver.send_signal(signal.SIGKILL)
        out, _ = saver.communicate(timeout=30)
        done = [int(x) for x in out.split()]
        last = done[-1] if done else first - 1
        # Saved and reported, or saved just before the kill, or not at all.
        allowed = {current} | {f"v{i}" for i in range(first, last + 2)}
        text = flash.read_text()
        doc = json.loads(text)   # never torn
        ssid = doc["wifi"][0]["ssid"]
        assert ssid in allowed, (ssid, first, last)
        assert doc == with_ssid(ssid)
        json.loads((tmp_path / "state" / "working.json").read_text())
        current = ssid
        first = last + 2
    # A start without a working copy loads what flash holds.
    (tmp_path / "state" / "working.json").unlink()
    r = dmctl(env, "export", "--secrets")
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == with_ssid(current)


def test_first_start_saves_the_default_device_to_flash(env, tmp_path):
    r = dmctl(env, "export", "--flash")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["radio"] == {"setting": 1}
    assert [w["name"] for w in doc["wifi"]] == ["wl0"]
    assert len(doc["plc"]) == 1
    assert doc["sync"] == {"enable": 1, "mask": 16383}
    assert json.loads((tmp_path / "state" / "flash.json").read_text()) == doc
