"""A whole run of the demo, both daemons at -v 2: no pre-shared key and no
WEP key text in their logs (syslog copied to standard error), nor in the
demo's own standard output and standard error, nor in the dissection of the
capture the demo leaves (tshark with tools/wireshark/wlsyn.lua, default
preferences)."""
import os
import stat
import subprocess
import sys

import pytest

from test_sync_support import BUILD_DIR, REPO, require_lab

DEMO = os.path.join(REPO, "tools", "lanlab", "demo.py")
sys.path.insert(0, os.path.dirname(DEMO))
import demo  # noqa: E402


def test_demo_run_shows_no_secret(tmp_path):
    require_lab()
    logs = tmp_path / "logs"
    capture = tmp_path / "demo.pcap"
    r = subprocess.run([sys.executable, DEMO, "--build-dir", BUILD_DIR, "--log-dir", str(logs),
                        "--capture", str(capture)], capture_output=True, timeout=120)
    out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
    assert r.returncode == 0, out + err
    assert "nothing left behind" in out

    texts = {"demo stdout": out, "demo stderr": err}
    for name in sorted(os.listdir(logs)):
        with open(logs / name, "rb") as f:
            texts[name] = f.read().decode(errors="replace")
    daemons = [n for n in texts if n.endswith(".log")]
    assert any("wlsyn_server" in n for n in daemons) and \
        sum("wlsyn_client" in n for n in daemons) == 2
    # The debug trace ran: snapshots were dumped, masked.
    assert any("recvData->msgbuf = {" in texts[n] for n in daemons)
    assert any("wlconfData = " in texts[n] for n in daemons)

    # The capture of the run, decoded: snapshots with their CRC checked.
    assert str(capture) in out
    assert stat.S_IMODE(os.stat(capture).st_mode) == 0o600
    view = subprocess.run(["tshark", "-n", "-V", "-r", str(capture),
                           "-X", "lua_script:" + os.path.join(REPO, "tools", "wireshark",
                                                              "wlsyn.lua")],
                          capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, HOME=str(tmp_path)))
    assert view.returncode == 0 and "Lua" not in view.stderr, view.stderr
    assert "Type: CONFIG_ACK (4)" in view.stdout and "Data CRC status: Good" in view.stdout
    texts["tshark -V of the capture"] = view.stdout

    secrets = demo.secrets()
    assert len(secrets) >= 8
    leaks = [(name, s) for name, text in texts.items() for s in secrets if s in text]
    if leaks:
        pytest.fail("secrets shown: " + ", ".join("%s in %s" % (s[:3] + "...", n)
                                                  for n, s in leaks))
