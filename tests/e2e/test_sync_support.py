"""Shared helpers of the synchronisation end-to-end tests (no tests here).

The real wlsyn_server and wlsyn_client run in lanlab on real raw sockets;
what a device ends up with is read back with `dmctl export` (--flash for the
saved copy, --secrets only where keys are compared, inside the test).
"""
import contextlib
import copy
import json
import os
import re
import sys
import time


HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))

import syncwire  # noqa: E402

from conftest import BIN_DIR, BUILD_DIR, make_lab  # noqa: E402,F401  (re-exported)
from conftest import require_lab as _require_lab  # noqa: E402
SER_MAC_FILE = "/var/wlSynSerMacFile"
READY = r"myMac = "                # start-up done: br0 read, the loop begins
APPLIED = "Receive and congfiguration wireless config success."


def require_lab():
    _require_lab("wlsyn_server", "wlsyn_client", "dmctl")


@contextlib.contextmanager
def lab(extenders):
    require_lab()
    with make_lab(BUILD_DIR, extenders=extenders, peer=True) as lb:
        yield lb


# -- device models -----------------------------------------------------------

def device_model(ssid, psk, keys1, key_index=1, radio=1, mask=0x3FFF, plc_mac="02:00:00:00:00:01",
                 key_set=1, keys0=("", "", "", ""), auth_mode="psk2", wpa="aes", enable=1, hide=0,
                 auth=0, wep="disabled"):
    return {
        "radio": {"setting": radio},
        "wifi": [{"name": "wl0", "enable": enable, "ssid": ssid, "hide": hide,
                  "authMode": auth_mode, "auth": auth, "wep": wep, "wpaPsk": psk, "wpa": wpa,
                  "keySet": key_set, "keyIndex1": key_index, "keyIndex0": key_index,
                  "keys1": list(keys1), "keys0": list(keys0)}],
        "plc": [{"macAddress": plc_mac}],
        "sync": {"enable": 1, "mask": mask},
    }


# The gateway's settings: WEP keys of 13 characters, so key set 1.
GATEWAY = device_model("GatewayNet", "gw-Psk-7f3a9c1e5d", ["wepKeyOne0001", "wepKeyTwo0002",
                                                          "wepKeyThr0003", "wepKeyFou0004"],
                       key_index=2, radio=1, auth_mode="psk2", wpa="aes")
# Extenders start with settings of their own.
EXTENDER = [
    device_model("OldNet-A", "ex0-old-psk-11aa", ["exAkey1", "", "", ""], key_index=1, radio=0,
                 auth_mode="open", wpa="tkip", enable=0, hide=1, auth=1, wep="enabled",
                 plc_mac="02:00:00:00:10:0A", key_set=0),
    device_model("OldNet-B", "ex1-old-psk-22bb", ["exBkey1", "exBkey2", "", ""], key_index=3,
                 radio=0, auth_mode="wpa", wpa="tkip", plc_mac="02:00:00:00:10:0B", key_set=0),
]


def setup_device(dev, model):
    """Imports the model and saves it, so that working copy and flash agree."""
    dev.dmctl("import", "-", input=model)
    dev.dmctl("save")


def export(dev, flash=False, secrets=True):
    args = ["export"] + (["--flash"] if flash else []) + (["--secrets"] if secrets else [])
    return json.loads(dev.dmctl(*args).stdout)


def wl0(model):
    return next(w for w in model["wifi"] if w.get("name") == "wl0")


def synced_view(model):
    """What the synchronisation carries, as this device holds it."""
    w = wl0(model)
    key_set = w["keySet"]
    view = {k: w[k] for k in ("enable", "ssid", "hide", "authMode", "auth", "wep", "wpaPsk",
                              "wpa")}
    view["radio"] = model.get("radio", {}).get("setting")
    view["keySet"] = key_set
    view["keyIndex"] = w["keyIndex1"] if key_set == 1 else w["keyIndex0"]
    view["keys"] = list(w["keys1"] if key_set == 1 else w["keys0"])
    return view


def flash_stat(dev):
    st = os.stat(os.path.join(dev.state_dir, "flash.json"))
    return (st.st_ino, st.st_mtime_ns, st.st_size)


# -- programs ----------------------------------------------------------------

def start_server(dev, faketime_speed=None, env=None):
    h = dev.start("wlsyn_server", ["-v", "2"], env=env, faketime_speed=faketime_speed)
    h.wait_log(READY, timeout=20)
    return h


def start_client(dev, faketime_speed=None, env=None):
    return dev.start("wlsyn_client", ["-v", "2"], env=env, faketime_speed=faketime_speed)


def wait_until(pred, timeout, interval=0.1, what="condition"):
    """Polls pred until it returns a true value; (value, seconds it took)."""
    t0 = time.monotonic()
    last = None
    while True:
        last = pred()
        if last:
            return last, time.monotonic() - t0
        if time.monotonic() - t0 > timeout:
            raise AssertionError("%s not reached within %.0f s" % (what, timeout))
        time.sleep(interval)


def status_line(mac):
    return ("Server-Mac: %s\tOver-time: 300\n" % mac.upper()).encode()


STATUS_RE = re.compile(rb"^Server-Mac: ([0-9A-F]{2}(?::[0-9A-F]{2}){5})\tOver-time: (-?\d+)\n$")


def changed_model(model, **wl0_fields):
    m = copy.deepcopy(model)
    wl0(m).update(wl0_fields)
    return m


def snapshot_text(ssid, psk="peer-psk-0000", key_index="1", keys=("", "", "", "")):
    """A complete snapshot as a server sends it (fourteen string members)."""
    members = [("wlRadio", "1"), ("wlEnbl", "1"), ("wlSsid", ssid), ("wlHide", "0"),
               ("wlAuthMode", "psk2"), ("wlAuth", "0"), ("wlWep", "disabled"), ("wlWpaPsk", psk),
               ("wlWpa", "aes"), ("wlKeyIndex", key_index), ("wlKey1", keys[0]),
               ("wlKey2", keys[1]), ("wlKey3", keys[2]), ("wlKey4", keys[3])]
    return "{" + ",".join('"%s":"%s"' % kv for kv in members) + "}"


def next_frame(peer, timeout, **match):
    """The next frame the peer sees whose parsed fields equal match."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        f = peer.recv(left)
        if f is None:
            return None
        p = syncwire.parse(f)
        if p and all(p.get(k) == v for k, v in match.items()):
            return p
