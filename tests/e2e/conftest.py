"""Shared e2e fixtures: real daemons on real raw sockets in a lanlab LAN.

Fixtures
  build_dir   the build tree (WLSYN_BUILD_DIR, default <repo>/build/default)
  lab         a fresh LanLab: gateway, one extender, a peer device
  peer        a RawPeer on the peer device's br0 (tools/lanlab/syncwire.py
              builds and reads the frames)
  server      wlsyn_server running on lab.gateway with DEFAULT_MODEL imported,
              answering (a Proc: log_text(), pid, stop())

The daemons' 5 s start-up pause is shortened for every program the tests
start (START_PAUSE_VAR in the environment, START_PAUSE_MS unless it is set
already); a test of the pause itself passes {START_PAUSE_VAR: None} to
lanlab or removes it from its environment, so its daemons keep the 5 s. The
tests run side by side (pytest-xdist, `-n N`): each makes its own lab under a
fresh prefix.

Helpers for other fixtures and tests (the one vocabulary of the e2e files:
a lab is made with make_lab, a server started with start_server)
  BUILD_DIR, BIN_DIR                           the build tree and its programs
  require_programs(*programs)                  fails when a program is not built
  require_lab(*programs)                       skips without root, then require_programs
  make_lab(build_dir, **kw)                    LanLab on the build's bin dir (hostapd=True: a
                                               real hostapd on every device, tools/lanlab/hostapd_ap.py)
  start_server(lab, peer, model=DEFAULT_MODEL, args=("-v", "2"), **start_kw)
  wait_ready(peer, mac, timeout)                until a CONFIG_DISCOVER is answered

The tests need root (namespaces, raw sockets); without it they are skipped.
"""
import copy
import os
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))

import lanlab  # noqa: E402
import syncwire  # noqa: E402

START_PAUSE_VAR = "WLSYN_START_PAUSE_MS"
START_PAUSE_MS = "500"
os.environ.setdefault(START_PAUSE_VAR, START_PAUSE_MS)

DEFAULT_MODEL = {
    "radio": {"setting": 1},
    "wifi": [
        {"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
         "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
         "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
         "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}
    ],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}


def default_model():
    return copy.deepcopy(DEFAULT_MODEL)


def _build_dir():
    return os.environ.get("WLSYN_BUILD_DIR") or os.path.join(REPO, "build", "default")


BUILD_DIR = _build_dir()
BIN_DIR = os.path.join(BUILD_DIR, "bin")


def require_programs(*programs):
    for prog in programs:
        if not os.path.exists(os.path.join(BIN_DIR, prog)):
            pytest.fail("%s missing in %s (build first or set WLSYN_BUILD_DIR)" % (prog, BIN_DIR))


def require_lab(*programs):
    if os.geteuid() != 0:
        pytest.skip("e2e tests need root (network namespaces)")
    require_programs(*(programs or ("wlsyn_server", "dmctl")))


@pytest.fixture(scope="session")
def build_dir():
    require_lab()
    return BUILD_DIR


def make_lab(build_dir, **kw):
    kw.setdefault("extenders", 1)
    kw.setdefault("peer", True)
    return lanlab.LanLab(bin_dir=os.path.join(build_dir, "bin"), **kw)


def wait_ready(peer, mac, timeout=30.0):
    """Sends CONFIG_DISCOVER until a CONFIG_OFFER comes back from mac."""
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if peer.ask(mac, syncwire.CONFIG_DISCOVER, want=syncwire.CONFIG_OFFER, timeout=0.3):
            return True
    return False


def start_server(lab, peer, model=DEFAULT_MODEL, args=("-v", "2"), timeout=30.0, **start_kw):
    """Imports model into the gateway (unless None), starts wlsyn_server and
    waits until it answers."""
    gw = lab.gateway
    if model is not None:
        gw.dmctl("import", "-", input=model)
    proc = gw.start("wlsyn_server", list(args), **start_kw)
    if not wait_ready(peer, gw.mac, timeout):
        proc.stop()
        raise AssertionError("wlsyn_server did not answer:\n" + proc.log_text()[-3000:])
    return proc


@pytest.fixture
def lab(build_dir):
    with make_lab(build_dir) as lab:
        yield lab


@pytest.fixture
def peer(lab):
    return lab.peer()


@pytest.fixture
def server(lab, peer):
    proc = start_server(lab, peer)
    yield proc
    proc.stop()
