"""The daemons' start-up pause in lanlab: 5 s before the link comes up, shorter
only when WLSYN_START_PAUSE_MS names a shorter one (as the tests' labs do),
never longer, and the 5 s again for a value that is not a plain number."""
import time

import pytest

import syncwire as sw
from conftest import START_PAUSE_VAR, default_model, make_lab, require_lab

REAL = 5.0        # the pause the daemons keep
SLACK = 0.5       # the clock of this test against the daemon's
PATIENCE = 20.0   # far below a pause of 60 s


def until_first_frame(peer, dev, program, timeout):
    """Seconds from the start of program until the first frame from dev: the
    client's CONFIG_DISCOVER, the server's answer to one (asked every 0.2 s)."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        if program == "wlsyn_server":
            got = peer.ask(dev.mac, sw.CONFIG_DISCOVER, want=sw.CONFIG_OFFER, timeout=0.2)
        else:
            f = peer.recv(0.2)
            p = f and sw.parse(f)
            got = p and p["src"] == dev.mac.upper() and p["type"] == sw.CONFIG_DISCOVER
        if got:
            return time.monotonic() - t0
    return None


# (program, value of the variable: None unset, the pause expected)
CASES = [
    ("wlsyn_client", None, "real"),
    ("wlsyn_client", "0", "short"),
    ("wlsyn_client", "60000", "real"),
    ("wlsyn_client", "soon", "real"),
    ("wlsyn_client", "-1", "real"),
    ("wlsyn_server", None, "real"),
    ("wlsyn_server", "0", "short"),
]


@pytest.mark.parametrize("program,value,pause", CASES,
                         ids=["%s-%s" % (c[0], c[1]) for c in CASES])
def test_start_up_pause(build_dir, program, value, pause):
    require_lab("wlsyn_server", "wlsyn_client")
    with make_lab(build_dir) as lab:
        dev = lab.gateway if program == "wlsyn_server" else lab.extenders[0]
        dev.dmctl("import", "-", input=default_model())
        peer = lab.peer()
        dev.start(program, ["-v", "2"], env={START_PAUSE_VAR: value})
        took = until_first_frame(peer, dev, program, PATIENCE)
        assert took is not None, "%s never came up on the link" % program
        if pause == "real":
            assert took >= REAL - SLACK, took
        else:
            assert took < REAL - SLACK, took
