"""plcctl status, identity and start-up through libplcmgr and the simulator."""
import os
import shutil
import subprocess

import pytest

from test_plcctl_support import (DEVICE_PASSWORD, LIBRARY, LOCAL_MAC, PlcBench,  # noqa: F401
                                 lab_scenario, net, require_build)


def test_info_json_shows_the_scenario_identity(net):
    d = net.info()
    assert d["alias"] == "Gateway adapter"
    assert d["logical_network"] == "LabNet"
    assert d["mac"] == LOCAL_MAC
    assert d["firmware_version"] == "2.1.7 (SVN Rev: 12345 branch: 3)"
    assert d["homeplug_version"] == "2.0"
    assert d["max_bit_rate"] == 1800
    assert d["station_count"] == 5
    assert d["other_networks"] == "HomePlugAV,HomePlugAV,"
    assert d["enable"] == 1
    assert d["ok"] is True and d["messages"] == []


HOSTILE_ALIAS = "Den\x1b[2J\x1b]0;owned\x07\nEnable:                0"
HOSTILE_NET = "Lab\rNet\x7f\\x41"


def test_texts_from_the_network_reach_the_terminal_escaped(tmp_path):
    # Texts that adapters report (alias, logical network, discovery text) may
    # hold escape sequences and line breaks: text output shows them escaped,
    # so they can neither drive the terminal nor forge lines; JSON keeps them.
    require_build()
    sc = lab_scenario()
    sc["local"].update(alias=HOSTILE_ALIAS, logical_network=HOSTILE_NET)
    sc["stations"][0]["discovery_text"] = "Office\x1b[31m\n"
    b = PlcBench(tmp_path, sc)
    for argv in (["info"], ["discover", "--remote"], ["discover"]):
        r = b.run(*argv)
        assert r.rc == 0, r
        assert not any(c in r.out for c in "\x1b\x07\r\x7f"), repr(r.out)
    r = b.run("info")
    rows = dict(line.split(None, 1) if " " in line else (line, "") for line in r.lines)
    assert r.lines[1] == "Alias:                 Den\\x1b[2J\\x1b]0;owned\\x07\\x0aEnable:" \
                         "                0", r.lines
    assert "Logical network:       Lab\\x0dNet\\x7f\\\\x41" in r.lines
    assert sum(line.startswith("Enable:") for line in r.lines) == 1, rows
    assert "Office\\x1b[31m\\x0a" in b.run("discover", "--remote").out
    d = b.info()
    assert (d["alias"], d["logical_network"]) == (HOSTILE_ALIAS, HOSTILE_NET)


@pytest.mark.parametrize("hp_code,rate_code,version,rate", [
    (0, 0, "1.1", 200),
    (1, 1, "2.0", 1000),
    (2, 3, "", 0),
])
def test_info_version_and_rate_codes(tmp_path, hp_code, rate_code, version, rate):
    require_build()
    sc = lab_scenario()
    sc["local"].update(homeplug_code=hp_code, rate_code=rate_code, firmware=[4, 0, 9],
                       svn=777, branch=2, networks=7)
    d = PlcBench(tmp_path, sc).info()
    assert (d["homeplug_version"], d["max_bit_rate"]) == (version, rate)
    assert d["firmware_version"] == "4.0.9 (SVN Rev: 777 branch: 2)"
    assert d["other_networks"] == "HomePlugAV," * 5


def test_human_info_is_a_table(net):
    r = net.run("info")
    assert r.rc == 0, r
    assert "Alias:                 Gateway adapter" in r.lines
    assert "Max bit rate:          1800 Mbit/s" in r.lines


def test_enable_state_persists_across_processes(net):
    r = net.run("enable", "off")
    assert r.rc == 0, r
    assert r.lines[0] == "devCtl_homeplugSetInterfaceStatus() CNF_ARRIVED and SUCCESS"
    assert net.run("status", json_mode=True).data["enable"] == 0
    assert net.info()["enable"] == 0
    assert net.run("enable", "on").rc == 0
    assert net.run("status", json_mode=True).data["enable"] == 1
    assert net.device_state(LOCAL_MAC)["enable"] == 1


@pytest.mark.parametrize("fault,line", [
    ({"status": 0}, "devCtl_homeplugSetInterfaceStatus() ERROR"),
    ({"result": 5}, "devCtl_homeplugSetInterfaceStatus() CNF_ARRIVED but not SUCCESS"),
])
def test_enable_refused_by_the_adapter(tmp_path, fault, line):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APFW_TR069_ENABLE_PLC": fault}
    b = PlcBench(tmp_path, sc)
    r = b.run("enable", "off")
    assert r.rc == 1, r
    assert r.lines == [line]
    assert b.device_state(LOCAL_MAC)["enable"] == 1


@pytest.mark.parametrize("fault,status", [
    ({"status": 0}, "0"),
    ({"status": 2, "reason": 5, "version": 1, "mtype": 41000}, "2"),
    ({"status": 7}, "7"),
])
def test_station_information_fault_gives_two_lines_and_exit_1(tmp_path, fault, status):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APSTA_INFO": fault}
    r = PlcBench(tmp_path, sc).run("info")
    assert r.rc == 1, r
    assert r.lines == [
        "devCtl_homeplugApstaInfo() err: %s" % status,
        "devCtl_homeplugGetInterfaceStatusData() devCtl_homeplugApstaInfo failed",
    ]
    assert "plcctl: info:" in r.err


def test_json_failure_carries_the_library_lines(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APCM_NW_INFO": {"status": 0}}
    r = PlcBench(tmp_path, sc).run("info", json_mode=True)
    assert r.rc == 1, r
    assert r.data["ok"] is False
    assert r.data["messages"] == [
        "devCtl_homeplugGetInterfaceStatusData() devCtl_homeplugApcmNwInfo failed"]


def test_firmware_version_and_revision(net):
    d = net.run("fw", json_mode=True).data
    assert d["firmware_version"] == "2.1.7 (SVN Rev: 12345 branch: 3)"
    assert d["svn_revision"] == 12345
    assert net.run("version", json_mode=True).data["version"] == "1.0"


def test_counters_advance_with_time(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["stats"] = {"bytes_sent": [5000, 100], "mpdu_rx_failed": [3, 0]}
    b = PlcBench(tmp_path, sc)
    first = b.run("stats", json_mode=True, env={"PLCDRV_NOW": "1000"}).data
    later = b.run("stats", json_mode=True, env={"PLCDRV_NOW": "1060"}).data
    assert (first["bytes_sent"], later["bytes_sent"]) == (5000, 11000)
    assert later["mpdu_rx_failed"] == 3


def write_junk(path):
    with open(path, "w") as f:
        f.write("this is not a shared object\n")
    return path


@pytest.mark.parametrize("how", ["missing", "junk", "env", "missing-lib"])
def test_unloadable_library_is_one_line_and_nonzero(net, tmp_path, how):
    junk = write_junk(os.path.join(str(tmp_path), "junk.so"))
    args, env, what = [], None, "cannot load the PLC driver library"
    if how == "missing":
        args = ["--driver", "/nonexistent/libplcmgr_drv.so"]
    elif how == "junk":
        args = ["--driver", junk]
    elif how == "env":
        env = {"PLCCTL_DRIVER": "/nonexistent/libplcmgr_drv.so"}
    else:
        args, what = ["--lib", junk], "cannot load libplcmgr"
    r = net.run(*(args + ["info"]), env=env)
    assert r.rc == 3, r
    assert r.out == ""
    err = r.err.splitlines()
    assert len(err) == 1 and err[0].startswith("plcctl: " + what), r


def test_library_without_its_driver_is_refused(net):
    # libplcmgr alone: its driver calls have nothing to bind to.
    r = net.run("--driver", LIBRARY, "--lib", LIBRARY, "info")
    assert r.rc == 3, r
    assert len(r.err.splitlines()) == 1


def test_wrong_device_password_setting_refuses_opens(net):
    assert net.run("alias", "Before").rc == 0
    net.set_library_password("e2e-wrong-password-" + "y" * 30)
    for cmd in (["info"], ["stations"], ["alias", "After"], ["zerocross"], ["password", "check"]):
        r = net.run(*cmd, input="HomePlugAV\n")
        assert r.rc == 1, r
        assert "refused the device password" in r.err
    net.set_library_password(DEVICE_PASSWORD)
    assert net.info()["alias"] == "Before"
    for out in net.outputs:
        assert "e2e-wrong-password" not in out
        assert "e2e-device-password" not in out


def _library_password_at(net, path):
    return net.run("info", env={"PLCMGR_DEVICE_PASSWORD_FILE": path})


def test_device_password_file_that_is_not_regular_is_refused_without_blocking(net, tmp_path):
    fifo = os.path.join(str(tmp_path), "pw_fifo")
    os.mkfifo(fifo, 0o600)
    for path in (fifo, "/dev/zero", str(tmp_path)):
        r = _library_password_at(net, path)    # a blocking read would time out here
        assert r.rc == 1, r
        assert "no usable device password in %s" % path in r.out + r.err
        assert "refused the device password" in r.err


def test_device_password_cut_short_by_a_nul_byte_is_refused(net):
    with open(net.library_pw_path, "wb") as f:
        f.write(DEVICE_PASSWORD[:10].encode() + b"\0" + DEVICE_PASSWORD[11:].encode() + b"\n")
    r = net.run("info")
    assert r.rc == 1, r
    assert "no usable device password in %s" % net.library_pw_path in r.out + r.err
    assert DEVICE_PASSWORD[:10] not in r.out + r.err


def test_device_password_file_others_can_read_works_with_one_warning(net):
    net.set_library_password(DEVICE_PASSWORD, mode=0o644)
    r = net.run("info", json_mode=True)
    assert r.rc == 0, r
    warning = "plcmgr: the device password file %s can be read by other users" % net.library_pw_path
    text = r.out + r.err
    assert text.count("can be read by other users") == 1, r
    assert warning in text and DEVICE_PASSWORD not in text


@pytest.mark.parametrize("pw_file", ["/dev/zero", "fifo"])
def test_scenario_password_file_that_is_not_regular_is_refused_in_one_line(net, tmp_path, pw_file):
    # Before: /dev/zero was read to the end and the simulator aborted on a
    # failed allocation; a FIFO would have blocked the loading process.
    if pw_file == "fifo":
        pw_file = os.path.join(str(tmp_path), "pw_fifo")
        os.mkfifo(pw_file, 0o600)
    net.write_scenario('{"device_password_file": "%s", "local": {"mac": "00:b0:52:10:00:00"}}'
                       % pw_file)
    r = net.run("info")
    assert r.rc == 1, r
    want = "plcdrv_sim: scenario %s: scenario.device_password_file: cannot read %s: " \
           "not a regular file" % (net.scenario_path, pw_file)
    assert want in r.err.splitlines(), r


def test_unusable_scenario_is_reported_not_crashed(net):
    net.write_scenario('{"local": {"mac": "00:b0:52"}}')
    r = net.run("info")
    assert r.rc == 1, r
    assert "plcdrv_sim: scenario %s: local.mac" % net.scenario_path in r.err


@pytest.mark.parametrize("argv", [
    [], ["frobnicate"], ["enable", "maybe"], ["qos", "set", "turbo"], ["password", "set", "x"],
    ["standby", "-3"], ["remote-alias", "00:11", "x"],
])
def test_bad_usage_exits_2_before_loading(net, argv):
    r = net.run(*argv, env={"PLCCTL_DRIVER": "/nonexistent.so"})
    assert r.rc == 2, r
    assert r.err.startswith("plcctl: ")
    assert "usage: plcctl" in r.err


def test_operation_missing_from_the_library_is_not_available(net, tmp_path):
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        pytest.skip("no C compiler to build a partial library")
    src = os.path.join(str(tmp_path), "partial.c")
    lib = os.path.join(str(tmp_path), "libpartial.so")
    with open(src, "w") as f:
        f.write("void devCtrl_homeplugIni(void) {}\nvoid devCtrl_homeplugClose(void) {}\n")
    subprocess.run([cc, "-shared", "-fPIC", "-o", lib, src], check=True)
    r = net.run("--lib", lib, "zerocross", allow_unavailable=True)
    if "cannot load libplcmgr" in r.err:
        pytest.skip("the partial library does not match plcctl's architecture")
    assert r.rc == 3, r
    assert r.err.splitlines() == [
        "plcctl: zerocross: not available (%s lacks devCtl_homeplugGetDebug)" % lib]
