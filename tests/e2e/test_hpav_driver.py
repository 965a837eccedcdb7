"""The standard HomePlug AV driver (libplcmgr_drv_hpav.so) loaded by plcctl, on a real
packet socket: plcctl runs in a network namespace whose plc0 is one end of a veth pair,
and a scripted adapter (hpav_adapter.py, written with struct from docs/homeplug-mme.md)
answers on the other end and records every frame the host sends.

What is checked here is the driver's side of the wire: every frame it sends decodes in
tshark as the message intended with no expert info, only standard messages go out (and
none for what they cannot do), answers that do not fit the request are dropped, a
refusal becomes the station's error, a late answer is caught by the one retry, a
fragmented answer is put back together, the key and NID in the set-key request are the
published ones, and CAP_NET_RAW is all the host process needs."""
import json
import os
import pwd
import shutil
import struct
import subprocess
import sys
import time
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
from pcapfile import PcapWriter  # noqa: E402

BUILD_DIR = os.environ.get("WLSYN_BUILD_DIR") or os.path.join(REPO, "build", "default")
PLCCTL = os.path.join(BUILD_DIR, "bin", "plcctl")
DRIVER = os.path.join(BUILD_DIR, "lib", "libplcmgr_drv_hpav.so")
ADAPTER = os.path.join(HERE, "hpav_adapter.py")
TSHARK = shutil.which("tshark")

HOST_MAC = "02:00:00:00:00:01"
LOCAL, TV, ATTIC = "00:b0:52:10:00:01", "00:b0:52:10:00:02", "00:b0:52:10:00:03"
DEVICE_PASSWORD = "e2e-device-password-" + "x" * 29
TIMEOUT_MS = 300
STANDARD = {0x6008, 0x6020, 0x6034, 0x6038, 0x6040, 0x6048}


def stations():
    return [
        {"mac": LOCAL, "alias": "Office", "network": "Home", "tx": 300, "rx": 250,
         "bridged": [HOST_MAC, "02:00:00:00:aa:01"], "av_version": 1},
        {"mac": TV, "alias": "TV", "network": "Home", "tx": 600, "rx": 500,
         "bridged": ["02:00:00:00:bb:01"]},
        {"mac": ATTIC, "alias": "Attic", "network": "Home", "tx": 1200, "rx": 1100},
    ]


class Bench:
    """One namespace, one veth pair, one scripted adapter."""

    def __init__(self, tmp_path, faults=None, lone=False):
        self.ns = "hpav" + uuid.uuid4().hex[:10]
        self.dir = os.path.join(str(tmp_path), self.ns)   # two benches may share a test
        os.makedirs(self.dir)
        self.record = os.path.join(self.dir, "sent.txt")
        self.pw = os.path.join(self.dir, "device_password")
        with open(self.pw, "w") as f:
            f.write(DEVICE_PASSWORD + "\n")
        os.chmod(self.pw, 0o600)
        config = os.path.join(self.dir, "adapter.json")
        with open(config, "w") as f:
            sts = stations()
            sts[0]["in_network"] = not lone   # an adapter in no network
            json.dump({"stations": sts, "faults": faults or {}}, f)
        self.adapter = None
        self._ip("netns", "add", self.ns)
        try:
            self._ip("-n", self.ns, "link", "add", "plc0", "type", "veth", "peer", "name", "adp0")
            self._ip("-n", self.ns, "link", "set", "plc0", "address", HOST_MAC)
            for dev in ("lo", "plc0", "adp0"):
                self._ip("-n", self.ns, "link", "set", dev, "up")
            self.adapter = subprocess.Popen(
                ["ip", "netns", "exec", self.ns, sys.executable, ADAPTER, "adp0", config,
                 self.record], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 10
            while not os.path.exists(self.record):
                assert self.adapter.poll() is None, self.adapter.stderr.read()
                assert time.monotonic() < deadline, "the scripted adapter did not start"
                time.sleep(0.02)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _ip(*args):
        subprocess.run(["ip"] + list(args), check=True, capture_output=True)

    def close(self):
        if self.adapter and self.adapter.poll() is None:
            self.adapter.terminate()
            self.adapter.wait(timeout=10)
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PLCDRV_", "PLCMGR_", "PLCCTL_"))}
        env.update({"PLCMGR_DEVICE_PASSWORD_FILE": self.pw,
                    "PLCDRV_HPAV_TIMEOUT_MS": str(TIMEOUT_MS)})
        return env

    def run(self, *args, input=None, json_mode=False, local=True, prefix=()):
        argv = (["ip", "netns", "exec", self.ns] + list(prefix) +
                [PLCCTL, "--driver", DRIVER] + (["--local-mac", LOCAL] if local else []) +
                (["--json"] if json_mode else []) + list(args))
        p = subprocess.run(argv, input=input, capture_output=True, text=True, env=self.env(),
                           timeout=60)
        assert p.returncode >= 0, p
        return p

    def sent(self):
        """Every frame the host sent so far, in order."""
        with open(self.record) as f:
            return [bytes.fromhex(line.strip()) for line in f if line.strip()]

    def sent_types(self):
        return [struct.unpack("<H", f[15:17])[0] for f in self.sent()]

    def forget_sent(self):
        open(self.record, "w").close()


def _bench(tmp_path, **kw):
    for path in (PLCCTL, DRIVER):
        if not os.path.exists(path):
            pytest.fail("%s missing (build first or set WLSYN_BUILD_DIR)" % path)
    if os.geteuid() != 0:
        pytest.skip("needs root (network namespaces)")
    return Bench(tmp_path, **kw)


@pytest.fixture
def bench(tmp_path, request):
    b = _bench(tmp_path, faults=getattr(request, "param", None))
    yield b
    b.close()


@pytest.fixture
def lone_bench(tmp_path):
    b = _bench(tmp_path, lone=True)
    yield b
    b.close()


def _tshark(pcap, fields, home):
    argv = [TSHARK, "-n", "-r", pcap, "-T", "fields", "-E", "separator=|"]
    for f in fields:
        argv += ["-e", f]
    env = dict(os.environ, HOME=home)
    out = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60, check=True)
    return [line.split("|") for line in out.stdout.splitlines()]


def test_every_frame_sent_decodes_as_the_message_intended(bench, tmp_path):
    if TSHARK is None:
        pytest.fail("tshark is not installed (./run deps installs it)")
    runs = [("discover",), ("discover", "--remote"), ("info",), ("stations",),
            ("alias", "Kitchen"), ("network", "Flat"), ("remote-alias", TV, "Den")]
    for args in runs:
        p = bench.run(*args, local=args[0] != "discover")
        assert p.returncode == 0, (args, p)
    p = bench.run("password", "set", input="HomePlugAV0123\n")
    assert p.returncode == 0, p
    frames = bench.sent()
    pcap = str(tmp_path / "sent.pcap")
    with PcapWriter(pcap) as w:
        for f in frames:
            w.write(f)
    rows = _tshark(pcap, ["homeplug_av.mmhdr.mmtype", "_ws.expert", "_ws.malformed",
                          "homeplug_av.nw_info.key_type", "homeplug_av.nw_info.nid",
                          "homeplug_av.cm_set_key_req.nw_key"], str(tmp_path))
    assert len(rows) == len(frames)
    types = set()
    for frame, (mmtype, expert, malformed, key_type, nid, key) in zip(frames, rows):
        sent_type = struct.unpack("<H", frame[15:17])[0]
        assert int(mmtype, 16) == sent_type, frame.hex()
        assert expert == "" and malformed == "", (frame.hex(), expert, malformed)
        assert frame[14] == 1 and frame[17:19] == b"\x00\x00", frame.hex()  # MMV 1, one fragment
        assert len(frame) >= 60
        types.add(sent_type)
        if sent_type == 0x6008:
            # The NMK of the password and the NID it gives at security level 0.
            assert key_type == "0x01"
            assert key.replace(":", "") == "b59319d7e8157ba001b018669ccee30d"
            assert nid.replace(":", "") == "026bcba5354e08"
    assert types == STANDARD


VENDOR_ONLY = [
    ("status",), ("enable", "on"), ("stats",), ("led", "on"), ("uke", "2"), ("standby", "1"),
    ("fob", "1", "2", "3"), ("zerocross",), ("qos", "set", "iptv"),
    ("qos", "show"),
]


@pytest.mark.parametrize("args", VENDOR_ONLY, ids=" ".join)
def test_what_no_standard_message_can_do_sends_nothing(bench, args):
    p = bench.run(*args)
    assert p.returncode != 0, p
    assert bench.sent_types() == [], [hex(t) for t in bench.sent_types()]


# (fault on CM_HFID, plcctl info succeeds, requests sent)
ANSWER_CASES = [
    ("silent", False, 2),          # no answer: one retry, then no response
    ("wrong_source", False, 2),    # an answer from another MAC is no answer
    ("short", False, 2),           # a body without all its fields is dropped
    ("error", False, 1),           # the station's refusal ends the request
    ("late", True, 2),             # the retry's answer is taken
    ("fragmented", True, 1),       # two fragments, the second first: put back in order
    ("fragment_lost", False, 2),   # half an answer is no answer
]


@pytest.mark.parametrize("bench,ok,requests",
                         [({"0x6040": f}, ok, n) for f, ok, n in ANSWER_CASES],
                         indirect=["bench"], ids=[c[0] for c in ANSWER_CASES])
def test_answers_are_checked_against_the_request(bench, ok, requests):
    p = bench.run("info", json_mode=True)
    # Requests for the alias (CM_HFID, type "get user HFID").
    hfid = [f for f in bench.sent() if f[15:17] == b"\x40\x60" and f[19] == 0x01]
    if ok:
        assert p.returncode == 0, p
        assert json.loads(p.stdout)["alias"] == "Office"
        assert len(hfid) == requests
    else:
        assert p.returncode != 0 and "Office" not in p.stdout, p
        assert len(hfid) == requests


def test_station_list_is_what_the_adapter_reports(bench):
    p = bench.run("stations", json_mode=True)
    assert p.returncode == 0, p
    got = json.loads(p.stdout)
    rows = {s["mac"]: s for s in got["stations"]}
    assert {m: (r["tx_rate"], r["rx_rate"], r["end_stations"]) for m, r in rows.items()} == {
        TV: (600, 500, ["02:00:00:00:BB:01"]), ATTIC: (1200, 1100, [])}
    # What no standard message carries is not shown as a value.
    for r in rows.values():
        assert r["tx_info"] is None and r["rx_info"] is None and r["firmware_version"] is None
    assert {"tx_info", "rx_info", "firmware_version"} <= set(got["not_reported"])


@pytest.mark.parametrize("bench", [{"0x6048": "short"}, {"0x6048": "wrong_source"}],
                         indirect=True, ids=["count beyond the frame", "wrong source"])
def test_station_list_that_does_not_fit_is_not_taken(bench):
    p = bench.run("stations", json_mode=True)
    assert p.returncode != 0, p
    assert TV not in p.stdout and ATTIC not in p.stdout


def test_adapter_in_no_network_has_no_network_name(lone_bench):
    p = lone_bench.run("info", json_mode=True)
    assert p.returncode == 0, p
    assert json.loads(p.stdout)["logical_network"] == ""
    p = lone_bench.run("network", "Flat")
    assert p.returncode != 0, p
    # Neither the read nor the set asked for a network's name without a network.
    names = [f[19] for f in lone_bench.sent() if f[15:17] == b"\x40\x60"]
    assert names == [0x01], names


# Driver calls made directly (ctypes), for what plcctl does not show: the NID comparison
# and the fields of a station's error. Runs inside the bench's namespace.
PROBE = r"""
import ctypes, json, sys
drv = ctypes.CDLL(sys.argv[1])
assert drv.l2driver_ini(b"plc0") == 1
assert drv.l2driver_open(sys.argv[2].encode(), b"unused") == 1
out = {}
block = (ctypes.c_uint8 * 64)()
for name in sys.argv[3:]:
    nmk = (ctypes.c_uint8 * 16)()
    assert drv.l2driver_GenerateNMK(name.encode(), nmk) == 1
    drv.Exec_APCM_NID_CHECK(nmk, block)
    out[name] = [int.from_bytes(bytes(block[0:4]), "little"),
                 int.from_bytes(bytes(block[8:12]), "little")]
drv.Exec_APFW_GET_PARAM(ctypes.c_uint16(37), block)
out["alias"] = [int.from_bytes(bytes(block[0:4]), "little"), block[4], block[5],
                int.from_bytes(bytes(block[6:8]), "little")]
print(json.dumps(out))
"""


def _sanitizer_env():
    """A driver built with ASan loads into Python only with its runtime preloaded."""
    ldd = subprocess.run(["ldd", DRIVER], capture_output=True, text=True).stdout
    for line in ldd.splitlines():
        if "libasan" in line and "=>" in line:
            return {"LD_PRELOAD": line.split("=>")[1].split()[0],
                    "ASAN_OPTIONS": "detect_leaks=0"}   # Python's own, not the driver's
    return {}


def probe(bench, *passwords):
    env = dict(bench.env(), **_sanitizer_env())
    p = subprocess.run(["ip", "netns", "exec", bench.ns, sys.executable, "-c", PROBE, DRIVER,
                        LOCAL] + list(passwords), capture_output=True, text=True,
                       env=env, timeout=60)
    assert p.returncode == 0, p
    return json.loads(p.stdout)


def test_password_check_compares_network_ids(bench, lone_bench):
    # Status 1 (arrived); result 0 same key, 1 another key, 2 no network to compare with.
    got = probe(bench, "HomePlugAV", "HomePlugAV0123")
    assert got["HomePlugAV"] == [1, 0] and got["HomePlugAV0123"] == [1, 1]
    assert probe(lone_bench, "HomePlugAV")["HomePlugAV"] == [1, 2]
    # Only network information was asked for: no key ever crosses the wire.
    assert set(bench.sent_types()) == {0x6038, 0x6040}


@pytest.mark.parametrize("bench", [{"0x6040": "error"}], indirect=True)
def test_station_error_reaches_the_confirmation(bench):
    # CNF_STA_ERROR with the indication's reason, message version and message type.
    assert probe(bench)["alias"] == [2, 1, 1, 0x6040]


def _setpriv(caps):
    pw = pwd.getpwnam("nobody")
    argv = ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups",
            "--no-new-privs"]
    if caps:
        return argv + ["--bounding-set=-all,+net_raw", "--inh-caps=-all,+net_raw",
                       "--ambient-caps=-all,+net_raw"]
    return argv + ["--bounding-set=-all", "--inh-caps=-all"]


def test_cap_net_raw_is_all_the_host_process_needs(bench):
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv (util-linux) missing")
    nobody = pwd.getpwnam("nobody")
    os.chown(bench.pw, nobody.pw_uid, nobody.pw_gid)
    p = bench.run("--json", "stations", prefix=_setpriv(True))
    assert p.returncode == 0, p
    assert {s["mac"] for s in json.loads(p.stdout)["stations"]} == {TV, ATTIC}
    bench.forget_sent()
    p = bench.run("stations", prefix=_setpriv(False))
    assert p.returncode != 0, p
    assert "needs CAP_NET_RAW" in p.stderr, p
    assert bench.sent() == []
