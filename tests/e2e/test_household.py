"""The household view in lanlab with the real daemons: a strict household of
a gateway and four extenders (one in step, one stopped, one with another
household's key, one that misses a change and catches up). The gateway's
status file and the `household` tool's table, JSON, SVG and metrics show each
state; with the simulator's powerline network every extender shows its
station's rates, and without the library they are unknown."""
import json
import os
import shutil
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from test_sync_support import (EXTENDER, GATEWAY, REPO, changed_model, export, flash_stat, lab,
                               setup_device, start_client, start_server, synced_view, wait_until,
                               wl0)
import lanlab  # noqa: E402  (tools/lanlab, put on the path by conftest)

KEY = "5e" * 16 + "c0ffee" * 4 + "a1b2c3d4"
OTHER_KEY = "17" * 32
STATUS = "/tmp/plc_household.json"
CHECK_PERIOD = 5.0
SCENARIO = os.path.join(REPO, "platform", "plcdrv_sim", "scenarios", "lab.json")
# The simulator's stations (lab.json) with their rates: the extenders' adapters.
with open(SCENARIO) as _f:
    STATIONS = [(s["mac"].upper(), s["tx_rate"], s["rx_rate"])
                for s in json.load(_f)["stations"]][:4]


def model(base, plc_mac, key=KEY):
    m = json.loads(json.dumps(base))
    m["plc"] = [{"macAddress": plc_mac}]
    m["sync"] = dict(m["sync"], mode="strict", key=key)
    return m


def status(gw):
    text = gw.read(STATUS)
    return json.loads(text) if text else None


def by_mac(st):
    return {e["mac"]: e for e in st["extenders"]} if st else {}


def states(gw):
    return {mac: e["state"] for mac, e in by_mac(status(gw)).items()}


def household(gw, *args, plc=True):
    """The tool on the gateway; with plc, the simulator's powerline network
    behind its adapter (its files in the gateway's /tmp)."""
    env = {}
    if plc:
        pw = gw.path("/tmp/device_password")
        shutil.copy(os.path.join(os.path.dirname(SCENARIO), "lab_device_password"), pw)
        os.chmod(pw, 0o600)
        # The scenario as the device sees it (a checkout under /tmp or /var is hidden there).
        env = {"PLCDRV_SCENARIO": lanlab._seen_from_device(SCENARIO),
               "PLCDRV_STATE": "/tmp/plcdrv-state.json",
               "PLCMGR_DEVICE_PASSWORD_FILE": "/tmp/device_password"}
    argv = ["household"] + list(args) + ([] if plc else ["--no-plc"])
    r = gw.exec(argv, env=env)
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout.decode()


def station_rates(plc_mac):
    for mac, tx, rx in STATIONS:
        if mac == plc_mac:
            return tx, rx
    return None, None


@pytest.fixture(scope="module")
def house():
    """The household in its final states: {role: extender device} and the lab."""
    with lab(extenders=4) as lb:
        gw, exs = lb.gateway, lb.extenders
        setup_device(gw, model(GATEWAY, "00:B0:52:10:00:00"))
        roles = {"in step": exs[0], "stopped": exs[1], "wrong key": exs[2], "changed": exs[3]}
        for i, (role, ex) in enumerate(roles.items()):
            setup_device(ex, model(EXTENDER[i % 2], STATIONS[i][0],
                                   OTHER_KEY if role == "wrong key" else KEY))
        flash_before = flash_stat(gw)
        server = start_server(gw)
        clients = {role: start_client(ex) for role, ex in roles.items()}
        for role in ("in step", "stopped", "changed"):
            wait_until(lambda: states(gw).get(roles[role].mac.upper()) == "in step", 30,
                       what="%s in step" % role)
        wait_until(lambda: states(gw).get(roles["wrong key"].mac.upper()) == "refused", 30,
                   what="the wrong key refused")
        # Checks and refusals kept, the status file written: the gateway's flash untouched.
        assert flash_stat(gw) == flash_before

        # One stops; another is held while the gateway's settings change.
        clients["stopped"].stop()
        stopped_at = time.monotonic()
        clients["changed"].kill(signal.SIGSTOP)
        new = changed_model(export(gw), ssid="House-2", wpaPsk="gw-House-NEW-4e5f6a")
        gw.dmctl("import", "-", input=new)
        gw.dmctl("save")
        t0 = time.monotonic()
        wait_until(lambda: states(gw).get(roles["changed"].mac.upper()) == "behind",
                   CHECK_PERIOD, interval=0.05, what="the held extender behind")
        behind = {"table": household(gw, plc=False), "after": time.monotonic() - t0}
        clients["changed"].kill(signal.SIGCONT)
        t1 = time.monotonic()
        wait_until(lambda: states(gw).get(roles["changed"].mac.upper()) == "in step",
                   2 * CHECK_PERIOD, interval=0.05, what="the held extender catching up")
        caught_up = time.monotonic() - t1
        wait_until(lambda: states(gw).get(roles["stopped"].mac.upper()) == "offline",
                   status(gw)["offlineAfterSeconds"] + CHECK_PERIOD, what="the stopped offline")
        offline_after = time.monotonic() - stopped_at
        print("behind after %.2f s, in step again %.2f s after resuming, offline %.1f s after "
              "stopping" % (behind["after"], caught_up, offline_after))
        yield {"lab": lb, "gw": gw, "roles": roles, "behind": behind,
               "server": server, "new": new}
        server.stop()


EXPECTED = {"in step": "in step", "stopped": "offline", "wrong key": "refused",
            "changed": "in step"}


def test_status_file_names_each_extenders_state(house):
    gw, roles = house["gw"], house["roles"]
    st = status(gw)
    entries = by_mac(st)
    assert st["gateway"]["mac"] == gw.mac.upper() and st["gateway"]["mode"] == "strict"
    for role, ex in roles.items():
        e = entries[ex.mac.upper()]
        assert e["state"] == EXPECTED[role], (role, e)
        if role == "wrong key":
            assert e["refused"]["auth"] > 0 and e["mode"] is None and e["lastCheck"] is None
            continue
        assert e["mode"] == "secured"
        assert e["plcMac"] == export(ex)["plc"][0]["macAddress"]
        assert e["ip"] == ex.ip
        assert e["refused"] == {"auth": 0, "direction": 0, "malformed": 0, "plain": 0}
        assert e["firstCheck"] <= e["lastCheck"]
    # Those in step hold the gateway's settings as now.
    assert entries[roles["changed"].mac.upper()]["crc"] == st["gateway"]["crc"]
    assert synced_view(export(roles["changed"])) == synced_view(house["new"])
    assert st["refused"]["auth"] >= entries[roles["wrong key"].mac.upper()]["refused"]["auth"]
    # The list file is what it always was: one line per extender that checked in.
    want = sorted(b"%18s %17s\r\n" % (export(roles[r])["plc"][0]["macAddress"].encode(),
                                       roles[r].ip.encode())
                  for r in ("in step", "stopped", "changed"))
    listed = gw.read("/tmp/plc_list.txt")
    assert sorted(listed.splitlines(keepends=True)) == want


def test_table_shows_states_and_each_stations_rates(house):
    gw, roles = house["gw"], house["roles"]
    table = household(gw)
    rows = {line.split()[0]: line for line in table.splitlines()[1:] if line.strip()}
    for role, ex in roles.items():
        row = rows[ex.mac.upper()]
        assert EXPECTED[role] in row, (role, row)
        tx, rx = station_rates(export(ex)["plc"][0]["macAddress"].upper())
        if role == "wrong key":
            assert "no station" in row  # it never reported its adapter
        elif tx is not None:
            assert "%d/%d Mbit/s" % (tx, rx) in row, (role, row)
    # The behind state was shown by the table too, without the library: unknown rates.
    behind_rows = [line for line in house["behind"]["table"].splitlines()
                   if line.startswith(roles["changed"].mac.upper())]
    assert "behind" in behind_rows[0] and "unknown" in behind_rows[0]


def test_json_joins_each_extender_with_its_station(house):
    gw, roles = house["gw"], house["roles"]
    doc = json.loads(household(gw, "--json"))
    assert doc["plcAvailable"] is True
    entries = {e["mac"]: e for e in doc["extenders"]}
    for role, ex in roles.items():
        e = entries[ex.mac.upper()]
        assert e["state"] == EXPECTED[role]
        if role == "wrong key":
            continue  # it never reported its adapter
        tx, rx = station_rates(e["plcMac"])
        assert (e["txRateMbps"], e["rxRateMbps"]) == (tx, rx), (role, e)
    without = json.loads(household(gw, "--json", plc=False))
    assert without["plcAvailable"] is False
    for e in without["extenders"]:
        assert e["txRateMbps"] == "unknown" and e["rxRateMbps"] == "unknown"


def test_svg_is_well_formed_and_names_each_extender(house):
    gw, roles = house["gw"], house["roles"]
    household(gw, "--svg", "/tmp/household.svg")
    root = ET.fromstring(gw.read("/tmp/household.svg"))
    ns = "{http://www.w3.org/2000/svg}"
    texts = " ".join("".join(t.itertext()) for t in root.iter(ns + "text"))
    groups = {g.get("data-state") for g in root.iter(ns + "g")}
    for role, ex in roles.items():
        assert ex.mac.upper() in texts
    assert {"in step", "offline", "refused"} <= groups
    assert "482/455 Mbit/s" in texts


def test_metrics_pass_promtool_and_hold_the_series(house):
    gw, roles = house["gw"], house["roles"]
    if not shutil.which("promtool"):
        pytest.fail("promtool missing (Debian's prometheus package)")
    household(gw, "--metrics", "/tmp/wlsyn.prom")
    text = gw.read("/tmp/wlsyn.prom").decode()
    r = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                       capture_output=True)
    assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
    for role, ex in roles.items():
        st = EXPECTED[role].replace(" ", "_")
        assert 'wlsyn_extender_state{mac="%s",state="%s"} 1' % (ex.mac.upper(), st) in text
    assert 'wlsyn_extender_refused_frames_total{mac="%s",reason="auth"} 0' % \
        roles["in step"].mac.upper() in text
    assert 'wlsyn_extender_plc_tx_phy_rate_bytes_per_second{mac="%s"} %d' % (
        roles["in step"].mac.upper(), 482 * 125000) in text
    assert 'wlsyn_household_extenders{state="offline"} 1' in text
    # Nothing of the Wi-Fi settings in what the gateway publishes.
    new = wl0(house["new"])
    published = text + gw.read(STATUS).decode() + household(gw, plc=False)
    for secret in (new["ssid"], new["wpaPsk"], KEY, OTHER_KEY):
        assert secret not in published
