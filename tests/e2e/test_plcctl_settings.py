"""Settings and actions: network password, alias, logical network, LEDs,
remote aliases, UKE/standby/FOB, QoS presets, zero-crossing check."""
import json

import pytest

from test_plcctl_support import (GARAGE, HPAV_DEFAULT_KEY, LOCAL_MAC, OFFICE, PlcBench,  # noqa: F401
                                 lab_scenario, net, require_build)


def check(b, pw):
    r = b.run("password", "check", input=pw + "\n", json_mode=True)
    assert r.rc == 0, r
    return r.data["answer"]


def test_network_password_set_and_check(net):
    net.run("password", "set", input="MyNet-secret-42\n")
    assert check(net, "MyNet-secret-42") == "in use"
    assert check(net, "HomePlugAV") == "Private"

    r = net.run("password", "set", input="HomePlugAV\n")
    assert r.rc == 0 and r.lines == ["network password set"], r
    assert net.device_state(LOCAL_MAC)["nmk"] == HPAV_DEFAULT_KEY
    r = net.run("password", "check", input="HomePlugAV\n")
    assert r.lines == ["network password: in use"], r
    for other in ("homeplugav", "HomePlugAV ", "MyNet-secret-42", "x"):
        assert check(net, other) == "Private", other

    # The passwords went in on standard input only, and left no trace.
    for argv in net.argvs:
        assert not any("HomePlugAV" in a or "MyNet" in a for a in argv)
    for out in net.outputs:
        assert "MyNet-secret-42" not in out
        assert "HomePlugAV" not in out.replace("HomePlugAV,", "")
    with open(net.state_path) as f:
        text = f.read()
    assert "MyNet" not in text and "HomePlugAV\"" not in text
    assert HPAV_DEFAULT_KEY in text


@pytest.mark.parametrize("stdin,reason", [
    ("", "no network password"),
    ("\n", "no network password"),
    ("p" * 65 + "\n", "at most 64 characters"),
])
def test_password_input_refused(net, stdin, reason):
    r = net.run("password", "set", input=stdin)
    assert r.rc == 2 and reason in r.err, r
    assert "p" * 10 not in r.err
    assert net.device_state(LOCAL_MAC)["nmk"] == HPAV_DEFAULT_KEY


def test_key_installation_refused(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APCM_SET_KEY_USE_DEFAULT_NID": {"status": 0}}
    b = PlcBench(tmp_path, sc)
    r = b.run("password", "set", input="Another-one-77\n")
    assert r.rc == 1, r
    assert r.lines == ["devCtl_homeplugSetInterfaceNetworkPassword() "
                       "APCM_SET_KEY_USE_DEFAULT_NID failed"]
    assert "Another-one" not in r.out + r.err


def test_key_read_failure_on_check(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APFW_GET_PARAM": {"status": 2, "reason": 4, "version": 1,
                                                     "mtype": 41004}}
    r = PlcBench(tmp_path, sc).run("password", "check", input="HomePlugAV\n")
    assert r.rc == 1, r
    assert r.lines[-2:] == ["Error getting NID", "Error get nmk!"]
    assert "Reason: 4" in r.lines


def test_settings_persist_across_processes(net):
    assert net.run("alias", "Kitchen & <Den>").rc == 0
    assert net.run("network", "Upstairs-Net").rc == 0
    d = net.info()
    assert (d["alias"], d["logical_network"]) == ("Kitchen & <Den>", "Upstairs-Net")
    assert net.run("discover", json_mode=True).data["text"] == "Kitchen & <Den>"

    r = net.run("led", "off")
    assert r.rc == 0 and r.lines[0] == "[devCtl_homeplugSetLedCtrol::1183] PLC LED all off.", r
    assert net.device_state(LOCAL_MAC)["led"] == 0x03410105
    r = net.run("led", "on")
    assert r.lines[0] == "[devCtl_homeplugSetLedCtrol::1187] PLC LED all on.", r
    assert net.device_state(LOCAL_MAC)["led"] == 0x03010105

    assert net.run("remote-alias", OFFICE.upper(), "Den").rc == 0
    assert net.run("remote-alias", OFFICE, "Den-alt", "--alt-chip").rc == 0
    office = net.device_state(OFFICE)
    assert (office["alias"], office["alt_alias"]) == ("Den", "Den-alt")
    assert net.info()["alias"] == "Kitchen & <Den>"   # the local one is untouched


def test_empty_and_overlong_texts(net):
    assert net.run("alias", "").rc == 0
    assert net.info()["alias"] == ""
    assert net.run("alias", "a" * 64).rc == 0
    assert net.info()["alias"] == "a" * 64
    r = net.run("alias", "b" * 65)
    assert r.rc == 1 and "at most 64 characters" in r.err, r
    assert net.info()["alias"] == "a" * 64


def test_remote_alias_of_a_station_that_refuses(net):
    r = net.run("remote-alias", GARAGE, "Shed")
    assert r.rc == 1, r
    assert net.device_state(GARAGE)["alias"] == "Garage"


def test_uke_standby_and_fob_reach_the_adapter(net):
    assert net.run("uke", "1").rc == 0
    assert net.run("uke", json_mode=True).data["state"] == 1
    assert net.run("standby", "3").rc == 0
    assert net.run("fob", "1", "2", "70000").rc == 0   # the third travels as 16 bits
    st = net.device_state(LOCAL_MAC)
    assert (st["uke_state"], st["standby"], st["fob"]) == (1, [3], [[1, 2, 70000 & 0xFFFF]])


@pytest.mark.parametrize("argv", [["uke", "0x10"], ["uke", "+1"], ["standby", "1e3"],
                                  ["fob", "1", "2", "0x3"], ["discover", "--value", "0x1"]])
def test_numbers_are_decimal_only(net, argv):
    r = net.run(*argv)
    assert r.rc == 2 and "decimal number" in r.err, r
    assert "usage: plcctl" in r.err


def test_leading_zeros_are_still_decimal(net):
    assert net.run("uke", "010").rc == 0           # ten, not eight
    assert net.device_state(LOCAL_MAC)["uke_state"] == 10


@pytest.mark.parametrize("preset,count,first_id", [
    ("internet", 4, "TCP Source Port"),
    ("games", 4, "TCP Source Port"),
    ("iptv", 9, "Multicast address IPv4"),
    ("avo", 12, "TCP Source Port"),
    ("voip", 6, "UDP Source Port"),
])
def test_qos_preset_then_show(net, preset, count, first_id):
    r = net.run("qos", "set", preset)
    assert r.rc == 0 and r.lines == ["Set fast qos OK!"], r
    r = net.run("qos", "show")
    assert r.rc == 0, r
    assert r.lines[:4] == ["Num of QoS rules: %d" % count, "\t rule 0:", "\t\tCAP= 3",
                           "\t\tid= %s" % first_id]
    assert len(r.lines) == 1 + 3 * count
    assert len(net.device_state(LOCAL_MAC)["qos"]["rules"]) == count


def test_qos_show_before_any_rules(net):
    r = net.run("qos", "show")
    assert r.rc == 0 and r.lines == ["Num of QoS rules: 0"], r


def test_qos_rules_refused(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"l2driver_SetQoSRules": {"result": 1}}
    b = PlcBench(tmp_path, sc)
    r = b.run("qos", "set", "voip")
    assert r.rc == 1 and r.lines == ["Set fast qos FAIL!"], r


@pytest.mark.parametrize("state,measured,reference,line,correct", [
    (2, 500000, 500000, "50.000", True),
    (2, 416666, 416666, "60.000", True),
    (2, 416667, 416667, "60.000 - Zero-Crossing incorrect!", False),
    (2, 510205, 500000, "49.000 - Zero-Crossing incorrect!", False),
    (2, 510204, 500000, "49.000", True),
    (1, 500000, 500000, "50.000 - Zero-Crossing incorrect!", False),
])
def test_zero_crossing(tmp_path, state, measured, reference, line, correct):
    require_build()
    sc = lab_scenario()
    sc["local"]["zero_crossing"] = {"state": state, "measured": measured, "reference": reference}
    b = PlcBench(tmp_path, sc)
    r = b.run("zerocross")
    assert r.rc == 0, r
    assert r.lines == [line, "zero crossing: " + ("correct" if correct else "incorrect")]
    d = b.run("zerocross", json_mode=True).data
    assert d["correct"] is correct and d["messages"] == [line]


def test_zero_crossing_without_answer(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APFW_GET_DEBUG": {"status": 0}}
    r = PlcBench(tmp_path, sc).run("zerocross")
    assert r.rc == 1 and "no answer" in r.err, r


def test_state_file_is_plain_json_without_secrets(net):
    net.run("password", "set", input="Kept-out-of-files\n")
    net.run("alias", "Study")
    with open(net.state_path) as f:
        state = json.load(f)
    assert state["devices"][LOCAL_MAC]["alias"] == "Study"
    text = json.dumps(state)
    assert "Kept-out" not in text and "e2e-device-password" not in text
