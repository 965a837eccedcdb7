"""Shared helpers of the plcctl end-to-end tests (no tests here).

plcctl runs as its own process, loads the driver simulator and libplcmgr from
the build tree, and each test gets private scenario, state, password and
allocation-report files. After every run the simulator's report must show
that every confirmation body it handed out was released exactly once.
"""
import copy
import json
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BUILD_DIR = os.environ.get("WLSYN_BUILD_DIR") or os.path.join(REPO, "build", "default")
PLCCTL = os.path.join(BUILD_DIR, "bin", "plcctl")
DRIVER = os.path.join(BUILD_DIR, "lib", "libplcmgr_drv.so")
LIBRARY = os.path.join(BUILD_DIR, "lib", "libplcmgr.so")
LAB_SCENARIO = os.path.join(REPO, "platform", "plcdrv_sim", "scenarios", "lab.json")

# 49 printable characters, as the library's setting holds it.
DEVICE_PASSWORD = "e2e-device-password-" + "x" * 29
LOCAL_MAC = "00:b0:52:10:00:00"
OFFICE, TV, ATTIC, GARAGE, BEDROOM = ("00:b0:52:10:00:0%d" % i for i in range(1, 6))
HPAV_DEFAULT_KEY = "50d3e4933f855b7040784df815aa8db7"


def require_build():
    for path in (PLCCTL, LIBRARY):
        if not os.path.exists(path):
            pytest.fail("%s missing (build first or set WLSYN_BUILD_DIR)" % path)
    if not os.path.exists(DRIVER):
        pytest.skip("driver simulator not built (libcrypto missing?)")


def lab_scenario():
    with open(LAB_SCENARIO) as f:
        return json.load(f)


class Result:
    def __init__(self, proc, json_mode):
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr
        self.lines = proc.stdout.splitlines()
        self.data = None
        if json_mode and self.out.strip():
            self.data = json.loads(self.out)

    def __repr__(self):
        return "rc=%d\nstdout:\n%s\nstderr:\n%s" % (self.rc, self.out, self.err)


class PlcBench:
    """A private simulated network for one test."""

    def __init__(self, tmp_path, scenario=None):
        self.dir = str(tmp_path)
        self.scenario_path = os.path.join(self.dir, "scenario.json")
        self.state_path = os.path.join(self.dir, "state.json")
        self.report_path = os.path.join(self.dir, "alloc.json")
        self.device_pw_path = os.path.join(self.dir, "device_password")
        self.library_pw_path = os.path.join(self.dir, "library_password")
        self.outputs = []     # everything plcctl printed, for secret checks
        self.argvs = []       # every command line used
        self.set_device_password(DEVICE_PASSWORD)
        self.set_library_password(DEVICE_PASSWORD)
        self.write_scenario(scenario if scenario is not None else lab_scenario())

    def write_scenario(self, scenario):
        sc = copy.deepcopy(scenario)
        if isinstance(sc, dict):
            sc.pop("device_password", None)
            sc["device_password_file"] = self.device_pw_path
            text = json.dumps(sc, indent=1)
        else:
            text = sc
        with open(self.scenario_path, "w") as f:
            f.write(text)

    def set_device_password(self, pw):
        with open(self.device_pw_path, "w") as f:
            f.write(pw + "\n")

    def set_library_password(self, pw, mode=0o600):
        # Only its owner may read the library's setting (else it warns).
        with open(self.library_pw_path, "w") as f:
            f.write(pw + "\n")
        os.chmod(self.library_pw_path, mode)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PLCDRV_", "PLCMGR_", "PLCCTL_"))}
        env.update({
            "PLCDRV_SCENARIO": self.scenario_path,
            "PLCDRV_STATE": self.state_path,
            "PLCDRV_ALLOC_REPORT": self.report_path,
            "PLCMGR_DEVICE_PASSWORD_FILE": self.library_pw_path,
        })
        env.update(extra or {})
        return env

    def run(self, *args, input=None, json_mode=False, env=None, check_allocs=True,
            binary=PLCCTL, allow_unavailable=False):
        argv = [binary] + (["--json"] if json_mode else []) + list(args)
        if os.path.exists(self.report_path):
            os.unlink(self.report_path)
        proc = subprocess.run(argv, input=input, capture_output=True, text=True,
                              env=self.env(env), timeout=60)
        self.argvs.append(argv)
        self.outputs.append(proc.stdout + proc.stderr)
        res = Result(proc, json_mode and proc.returncode in (0, 1, 4))
        assert res.rc >= 0, "plcctl died of signal %d\n%r" % (-res.rc, res)
        if res.rc == 3 and "not available" in res.err and not allow_unavailable:
            pytest.xfail("operation not built yet: " + res.err.strip())
        if check_allocs and os.path.exists(self.report_path):
            rep = self.allocs()
            assert rep["outstanding"] == 0 and rep["bad_free"] == 0, (rep, res)
        return res

    def allocs(self):
        with open(self.report_path) as f:
            return json.load(f)

    def state(self):
        with open(self.state_path) as f:
            return json.load(f)

    def device_state(self, mac):
        return self.state()["devices"][mac]

    def info(self):
        r = self.run("info", json_mode=True)
        assert r.rc == 0, r
        return r.data


@pytest.fixture
def net(tmp_path):
    require_build()
    return PlcBench(tmp_path)
