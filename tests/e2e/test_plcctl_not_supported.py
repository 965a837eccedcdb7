"""plcctl over a driver that cannot do an operation: the simulator answers
"not supported" for the vendor requests, and plcctl says so (exit status 4,
"not_supported" in --json) instead of "failed"; records that combine parts
keep the parts that were answered and name the rest as not reported."""
import os

import pytest

from test_plcctl_support import LOCAL_MAC, PlcBench, lab_scenario, require_build

NOT_SUPPORTED = 3     # confirmation status
DRV_NOT_SUPPORTED = -95  # result of the calls without a confirmation block
EXIT_NOT_SUPPORTED = 4


def bench(tmp_path, faults):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = faults
    return PlcBench(tmp_path, sc)


def cnf(call):
    return {call: {"status": NOT_SUPPORTED}}


def res(call):
    return {call: {"result": DRV_NOT_SUPPORTED}}


# command, the faults that make its request unsupported, a state key that
# must not change
CASES = [
    (("status",), cnf("Exec_APFW_TR069_ENABLE_PLC"), None),
    (("enable", "off"), cnf("Exec_APFW_TR069_ENABLE_PLC"), "enable"),
    (("fw",), cnf("Exec_APSTA_INFO"), None),
    (("stats",), cnf("Exec_APFW_TR069_GET_STATS"), None),
    (("snr",), cnf("Exec_APFW_TR069_GET_TONE_INFO"), None),
    (("led", "off"), cnf("Exec_APFW_SET_U32_PARAM"), "led"),
    (("uke", "2"), cnf("Exec_APCM_UKE_CMD"), None),
    (("standby", "1"), res("Exec_APCM_STDBY_CMD"), "standby_calls"),
    (("fob", "1", "2", "3"), cnf("Exec_APFW_1905_FOB_CMD"), "fob_calls"),
    (("qos", "set", "internet"), res("l2driver_SetQoSRules"), "qos"),
    (("qos", "show"), res("l2driver_GetQoSRules"), None),
    (("zerocross",), cnf("Exec_APFW_GET_DEBUG"), None),
    (("alias", "Hall"), cnf("Exec_APFW_SET_U8_PARAM"), "alias"),
]


@pytest.mark.parametrize("argv,faults,key", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_not_supported_is_told_apart_from_failed(tmp_path, argv, faults, key):
    b = bench(tmp_path, faults)
    assert b.run("discover").rc == 0  # the simulator writes its state
    before = stored(b, key)

    r = b.run(*argv)
    assert r.rc == EXIT_NOT_SUPPORTED, r
    assert r.err.strip() == "plcctl: %s: not supported by this adapter" % argv[0], r
    assert "failed" not in r.out + r.err, r

    r = b.run(*argv, json_mode=True)
    assert r.rc == EXIT_NOT_SUPPORTED, r
    assert r.data["ok"] is False and r.data["not_supported"] is True, r
    assert r.data["error"] == "not supported by this adapter", r

    # Nothing reached the adapter.
    assert stored(b, key) == before


def stored(b, key):
    """What the simulated local adapter holds under key (None: nothing kept)."""
    if key is None or not os.path.exists(b.state_path):
        return None
    return b.device_state(LOCAL_MAC).get(key)


def test_a_plain_failure_still_reads_failed(tmp_path):
    b = bench(tmp_path, {"Exec_APFW_SET_U32_PARAM": {"status": 0}})
    r = b.run("led", "off", json_mode=True)
    assert r.rc == 1, r
    assert "not_supported" not in r.data and "not supported" not in r.err, r


def test_identity_keeps_the_answered_parts(tmp_path):
    b = bench(tmp_path, cnf("Exec_APFW_TR069_ENABLE_PLC"))
    r = b.run("info", json_mode=True)
    assert r.rc == 0, r
    d = r.data
    assert d["ok"] is True
    assert d["enable"] is None and d["not_reported"] == ["enable"], d
    assert d["mac"] == LOCAL_MAC and d["alias"] and d["firmware_version"], d
    assert d["station_count"] > 0

    r = b.run("info")
    assert r.rc == 0, r
    assert [line for line in r.lines if line.startswith("Enable:")] == \
        ["Enable:                not reported"], r


def test_stations_without_tone_reports(tmp_path):
    b = bench(tmp_path, cnf("Exec_APFW_TR069_GET_TONE_INFO"))
    r = b.run("stations", json_mode=True)
    assert r.rc == 0, r
    assert r.data["not_reported"] == ["avg_attenuation", "tone_count"], r.data
    active = [s for s in r.data["stations"] if s["active"]]
    assert active, r.data
    for s in active:
        assert s["avg_attenuation"] is None and s["tone_count"] is None
        assert s["tx_rate"] > 0 and s["firmware_version"]


def test_the_vendor_driver_reports_everything(tmp_path):
    b = bench(tmp_path, {})
    for argv in (("info",), ("stations",)):
        r = b.run(*argv, json_mode=True)
        assert r.rc == 0 and "not_reported" not in r.data, r
