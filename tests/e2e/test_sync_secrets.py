"""A whole run of the demo, both daemons at -v 2: no pre-shared key and no
WEP key text in their logs (syslog copied to standard error), nor in the
demo's own standard output and standard error."""
import os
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
    r = subprocess.run([sys.executable, DEMO, "--build-dir", BUILD_DIR, "--log-dir", str(logs)],
                       capture_output=True, timeout=120)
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

    secrets = demo.secrets()
    assert len(secrets) >= 8
    leaks = [(name, s) for name, text in texts.items() for s in secrets if s in text]
    if leaks:
        pytest.fail("secrets shown: " + ", ".join("%s in %s" % (s[:3] + "...", n)
                                                  for n, s in leaks))
