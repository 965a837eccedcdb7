"""plcctl with the standard HomePlug AV driver (libplcmgr_drv_hpav.so) on a
device's plc0, against the lab's emulated adapters: a gateway and two
extenders, three adapters in one network. What plcctl shows must be what the
emulator's station table holds, what plcctl sets must be what the adapters
end up holding, every fault must end in a clear error within the time-out
with nothing lost, and every frame the driver sent must decode in tshark as
the message meant."""
import json
import os
import pwd
import shutil
import subprocess

import pytest

from conftest import BUILD_DIR, make_lab, require_lab

import lanlab  # noqa: E402  (tools/lanlab, put on the path by conftest)

PLCCTL = os.path.join(BUILD_DIR, "bin", "plcctl")
DRIVER = os.path.join(BUILD_DIR, "lib", "libplcmgr_drv_hpav.so")
DEVICE_PASSWORD = "e2e-device-password-" + "x" * 29
TIMEOUT_MS = 800       # one try of a request; the driver tries twice (a busy CI machine)
RUN_LIMIT = 20         # seconds: a command that does not end by then hangs

NMK_HOMEPLUGAV = "50d3e4933f855b7040784df815aa8db7"
NMK_HOMEPLUGAV0123 = "b59319d7e8157ba001b018669ccee30d"
EXIT_NOT_SUPPORTED = 4

# MMTYPEs of the requests the driver may send (all standard, none vendor).
STANDARD_REQUESTS = {0x6008: "CM_SET_KEY.REQ", 0x6020: "CM_BRG_INFO.REQ",
                     0x6034: "CM_STA_CAP.REQ", 0x6038: "CM_NW_INFO.REQ",
                     0x6040: "CM_HFID.REQ", 0x6048: "CM_NW_STATS.REQ"}

USER = "nobody"


class Result:
    def __init__(self, proc, json_mode):
        self.rc = proc.returncode
        self.out = proc.stdout.decode(errors="replace")
        self.err = proc.stderr.decode(errors="replace")
        self.data = json.loads(self.out) if json_mode and self.out.strip() else None

    def __repr__(self):
        return "rc=%d\nstdout:\n%s\nstderr:\n%s" % (self.rc, self.out, self.err)


class Hpav:
    """The lab and a plcctl runner on its devices."""

    def __init__(self, lab, unprivileged=False):
        self.lab = lab
        self.unprivileged = unprivileged
        self.outputs = []
        for dev in lab.plc_devices:
            path = dev.path("/tmp/device_password")
            with open(path, "w") as f:
                f.write(DEVICE_PASSWORD + "\n")
            os.chmod(path, 0o600)
            if unprivileged:
                pw = pwd.getpwnam(USER)
                os.chown(path, pw.pw_uid, pw.pw_gid)

    def run(self, dev, *args, json_mode=True, input=None):
        # Paths as the device sees them (a checkout under /tmp or /var is hidden there).
        argv = [lanlab._seen_from_device(PLCCTL), "--driver", lanlab._seen_from_device(DRIVER)] + \
            (["--json"] if json_mode else []) + list(args)
        if self.unprivileged:
            argv = setpriv_net_raw() + argv
        env = {"PLCMGR_DEVICE_PASSWORD_FILE": "/tmp/device_password",
               "PLCDRV_HPAV_TIMEOUT_MS": str(TIMEOUT_MS)}
        r = Result(dev.exec(argv, env=env, input=input.encode() if input else None,
                            timeout=RUN_LIMIT), json_mode)
        self.outputs.append(r.out + r.err)
        assert r.rc >= 0, "plcctl died of signal %d\n%r" % (-r.rc, r)
        return r

    def ok(self, dev, *args, **kw):
        r = self.run(dev, *args, **kw)
        assert r.rc == 0, r
        return r.data

    def state(self, name=None):
        st = self.lab.plc_state()["stations"]
        return st[name] if name else st


def setpriv_net_raw():
    """An unprivileged user whose only capability is CAP_NET_RAW."""
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv (util-linux) missing")
    pw = pwd.getpwnam(USER)
    return ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups",
            "--no-new-privs", "--bounding-set=-all,+net_raw", "--inh-caps=-all,+net_raw",
            "--ambient-caps=-all,+net_raw"]


def tshark_rows(pcap):
    """(source MAC, MMTYPE, expert messages) of every frame of the capture."""
    tshark = shutil.which("tshark")
    if not tshark:
        pytest.skip("tshark not installed")
    r = subprocess.run([tshark, "-r", pcap, "-T", "fields", "-E", "separator=|",
                        "-e", "eth.src", "-e", "homeplug_av.mmhdr.mmtype",
                        "-e", "_ws.col.Info", "-e", "_ws.expert.message", "-e", "_ws.malformed"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return [line.split("|") for line in r.stdout.splitlines()]


def check_driver_frames(lab):
    """Every frame a device's plc0 sent decodes as one of our standard requests."""
    hosts = {d.plc0_mac for d in lab.plc_devices}
    sent = [row for row in tshark_rows(lab.plc_pcap_path) if row[0] in hosts]
    assert sent, "the driver sent nothing"
    for src, mmtype, info, expert, malformed in sent:
        assert int(mmtype, 0) in STANDARD_REQUESTS, (src, mmtype, info)
        assert STANDARD_REQUESTS[int(mmtype, 0)].split(".")[0] in info, (mmtype, info)
        assert not expert and not malformed, (mmtype, info, expert, malformed)
    return sent


@pytest.fixture
def hpav(build_dir):
    require_lab()
    if not os.path.exists(DRIVER):
        pytest.fail("%s missing (build first)" % DRIVER)
    with make_lab(build_dir, extenders=2, peer=False, plc=True) as lab:
        h = Hpav(lab)
        yield h
        check_driver_frames(lab)
        # The device password is never sent, printed or shown.
        assert not any(DEVICE_PASSWORD in o for o in h.outputs)


def expected_stations(h, name):
    """What the emulator's table says device name's adapter sees."""
    st = h.state()
    by_mac = {s["mac"]: s for s in st.values()}
    return sorted((e["mac"], e["tx"], e["rx"], tuple(m.upper() for m in by_mac[e["mac"]]["bridged"]))
                  for e in st[name]["stats"])


def test_network_info_and_statistics_match_the_station_table(hpav):
    lab = hpav.lab
    seen_rates = []
    for dev in lab.plc_devices:
        info = hpav.ok(dev, "info")
        mine = hpav.state(dev.name)
        assert info["mac"] == dev.adapter_mac
        assert info["alias"] == mine["user_hfid"] == "%s adapter" % dev.name
        assert info["logical_network"] == "lanlab"
        assert info["homeplug_version"] == "2.0"
        assert info["other_networks"] == "HomePlugAV,"
        assert info["station_count"] == 2
        # What a standard adapter cannot tell is named, not made up.
        assert sorted(info["not_reported"]) == ["enable", "firmware_version", "max_bit_rate",
                                                "station_word"]
        assert all(info[k] is None for k in info["not_reported"])

        got = hpav.ok(dev, "stations")
        rows = sorted((s["mac"], s["tx_rate"], s["rx_rate"], tuple(s["end_stations"]))
                      for s in got["stations"])
        assert rows == expected_stations(hpav, dev.name)
        assert got["count"] == 2 and all(s["active"] for s in got["stations"])
        seen_rates += [max(r[1], r[2]) for r in rows]
    # Rates above 255 come through whole (two bytes on the wire).
    assert max(seen_rates) > 255


def test_alias_and_network_name_round_trip(hpav):
    gw, ex0 = hpav.lab.gateway, hpav.lab.extenders[0]
    for alias in ("Living room", "", "A" * 64, "Zürich ✓"):
        hpav.ok(gw, "alias", alias)
        assert hpav.state("gw")["user_hfid"] == alias
        assert hpav.ok(gw, "info")["alias"] == alias
    hpav.ok(gw, "alias", "Hall")
    r = hpav.run(gw, "alias", "B" * 65)
    assert r.rc == 1 and "at most 64" in r.err, r
    assert hpav.state("gw")["user_hfid"] == "Hall"

    hpav.ok(ex0, "network", "Upstairs")
    # The network's name, as every adapter of it answers.
    for dev in hpav.lab.plc_devices:
        assert hpav.state(dev.name)["network_hfid"] == "Upstairs"
        assert hpav.ok(dev, "info")["logical_network"] == "Upstairs"
    # The remote alias goes to that adapter by its MAC.
    hpav.ok(gw, "remote-alias", ex0.adapter_mac, "Loft")
    assert hpav.state("ex0")["user_hfid"] == "Loft"
    assert hpav.ok(ex0, "info")["alias"] == "Loft"


def test_discovery_finds_the_local_adapter_and_the_others(hpav):
    lab = hpav.lab
    for dev in lab.plc_devices:
        local = hpav.ok(dev, "discover")
        assert local["mac"] == dev.adapter_mac and local["text"] == "%s adapter" % dev.name
        remote = hpav.ok(dev, "discover", "--remote")
        assert sorted((d["mac"], d["text"]) for d in remote["devices"]) == sorted(
            (o.adapter_mac, "%s adapter" % o.name) for o in lab.plc_devices if o is not dev)


def test_network_password(hpav):
    lab = hpav.lab
    gw = lab.gateway

    def check(dev, pw):
        return hpav.ok(dev, "password", "check", input=pw + "\n")["answer"]

    assert check(gw, "HomePlugAV") == "in use"
    assert check(gw, "HomePlugAV0123") == "Private"

    hpav.ok(gw, "password", "set", input="HomePlugAV0123\n")
    assert hpav.state("gw")["nmk"] == NMK_HOMEPLUGAV0123
    # Alone with its new key, the gateway's adapter is in no network.
    assert not hpav.state("gw")["in_network"]
    assert check(gw, "HomePlugAV0123") == "unknown"
    r = hpav.run(gw, "password", "check", json_mode=False, input="HomePlugAV0123\n")
    assert r.rc == 0 and "unknown (the adapter is in no network)" in r.out, r

    for dev in lab.extenders:
        hpav.ok(dev, "password", "set", input="HomePlugAV0123\n")
    for dev in lab.plc_devices:
        assert hpav.state(dev.name)["nmk"] == NMK_HOMEPLUGAV0123
        assert check(dev, "HomePlugAV0123") == "in use"
        assert check(dev, "HomePlugAV") == "Private"
        assert hpav.ok(dev, "info")["station_count"] == 2

    for dev in lab.plc_devices:
        hpav.ok(dev, "password", "set", input="HomePlugAV\n")
    assert {s["nmk"] for s in hpav.state().values()} == {NMK_HOMEPLUGAV}
    # The passwords went in on standard input and were never shown.
    assert not any("HomePlugAV0123" in o for o in hpav.outputs)


VENDOR_ONLY = [
    ("status",), ("enable", "on"), ("fw",), ("stats",), ("snr",), ("led", "off"), ("uke", "2"),
    ("standby", "1"), ("fob", "1", "2", "3"), ("qos", "set", "internet"), ("qos", "show"),
    ("zerocross",), ("remote-alias", "--alt-chip", "02:b0:52:00:00:0a", "Loft"),
]


def test_vendor_only_operations_are_not_supported(hpav):
    gw = hpav.lab.gateway
    before = hpav.state()
    for argv in VENDOR_ONLY:
        r = hpav.run(gw, *argv)
        assert r.rc == EXIT_NOT_SUPPORTED, (argv, r)
        assert r.data["ok"] is False and r.data["not_supported"] is True, (argv, r)
        assert r.data["error"] == "not supported by this adapter"
        r = hpav.run(gw, *argv, json_mode=False)
        assert r.rc == EXIT_NOT_SUPPORTED, (argv, r)
        assert "plcctl: %s: not supported by this adapter" % argv[0] in r.err, (argv, r)
    after = hpav.state()
    # Nothing changed on any adapter, and only standard requests went out.
    for name in before:
        for key in ("user_hfid", "nmk", "network_hfid"):
            assert after[name][key] == before[name][key]
        assert {int(m, 0) for m in after[name]["requests"]} <= set(STANDARD_REQUESTS)


# fault rules, the command, what it must give
FAULTS = [
    ("no answer", [{"station": "gw", "fault": "drop"}], ("info",), 1),
    ("no answer once: the retry", [{"station": "gw", "fault": "drop", "count": 1}], ("info",), 0),
    ("late answers", [{"station": "*", "fault": "late", "delay_ms": 2000}], ("stations",), 1),
    ("late once: the retry", [{"station": "gw", "mmtype": 0x6048, "fault": "late",
                               "delay_ms": 2000, "count": 1}], ("stations",), 0),
    ("error indication", [{"station": "gw", "mmtype": 0x6040, "fault": "error",
                           "reason": 1}], ("alias", "Refused"), 1),
    ("fragmented answer", [{"station": "gw", "mmtype": 0x6048, "fault": "fragment",
                            "fragments": 3}], ("stations",), 0),
    ("fragment lost", [{"station": "gw", "mmtype": 0x6048, "fault": "fragment_lose",
                        "fragments": 3}], ("stations",), 1),
    ("wrong source", [{"station": "gw", "fault": "wrong_source"}], ("info",), 1),
    ("wrong source once: the retry", [{"station": "gw", "fault": "wrong_source", "count": 1}],
     ("info",), 0),
    ("remote station silent", [{"station": "ex0", "fault": "drop"}], ("remote-alias",
                                                                       "02:b0:52:00:00:0a", "X"), 1),
]


@pytest.mark.parametrize("rules,argv,rc", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_faults_end_in_a_clear_error_and_lose_nothing(hpav, rules, argv, rc):
    gw = hpav.lab.gateway
    good_info = hpav.ok(gw, "info")
    good_stations = hpav.ok(gw, "stations")["stations"]
    before = hpav.state()

    hpav.lab.set_plc_faults(rules)
    # A local-MAC option spares the discovery, so the command meets the fault itself.
    r = hpav.run(gw, "--local-mac", gw.adapter_mac, *argv)
    assert r.rc == rc, r
    if rc == 0:
        if argv[0] == "info":
            assert r.data == good_info
        else:
            assert r.data["stations"] == good_stations
    else:
        assert r.data["ok"] is False and r.data["error"], r
        assert "not_supported" not in r.data
        assert "plcctl: %s:" % argv[0] in r.err
    hpav.lab.set_plc_faults([])

    # Nothing lost: names and keys as they were, and the next commands (with
    # late answers still arriving) read the same as before the fault.
    after = hpav.state()
    for name in before:
        for key in ("user_hfid", "nmk", "network_hfid"):
            assert after[name][key] == before[name][key], (name, key)
    assert hpav.ok(gw, "info") == good_info
    assert hpav.ok(gw, "stations")["stations"] == good_stations


def test_with_cap_net_raw_only(hpav):
    """The host process as an unprivileged user whose one capability is CAP_NET_RAW."""
    lab = hpav.lab
    unpriv = Hpav(lab, unprivileged=True)
    gw, ex0 = lab.gateway, lab.extenders[0]
    assert unpriv.ok(gw, "discover")["mac"] == gw.adapter_mac
    unpriv.ok(gw, "alias", "Unprivileged")
    assert hpav.state("gw")["user_hfid"] == "Unprivileged"
    assert unpriv.ok(gw, "info")["alias"] == "Unprivileged"
    rows = sorted((s["mac"], s["tx_rate"], s["rx_rate"], tuple(s["end_stations"]))
                  for s in unpriv.ok(ex0, "stations")["stations"])
    assert rows == expected_stations(hpav, "ex0")
    unpriv.ok(gw, "password", "set", input="HomePlugAV0123\n")
    assert hpav.state("gw")["nmk"] == NMK_HOMEPLUGAV0123

    # Without the capability: a clear refusal, nothing sent.
    pw = pwd.getpwnam(USER)
    argv = ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups",
            "--no-new-privs", "--bounding-set=-all", "--inh-caps=-all",
            lanlab._seen_from_device(PLCCTL), "--driver", lanlab._seen_from_device(DRIVER), "--json",
            "--local-mac", gw.adapter_mac, "alias", "Nope"]
    r = Result(gw.exec(argv, env={"PLCMGR_DEVICE_PASSWORD_FILE": "/tmp/device_password"},
                       timeout=RUN_LIMIT), True)
    assert r.rc == 1, r
    assert hpav.state("gw")["user_hfid"] == "Unprivileged"
