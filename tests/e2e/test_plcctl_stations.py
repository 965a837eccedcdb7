"""Associated stations, SNR per tone (and its SVG plot) and discovery."""
import os
import xml.etree.ElementTree as ET

import pytest

from test_plcctl_support import (ATTIC, BEDROOM, GARAGE, LOCAL_MAC, OFFICE, TV,  # noqa: F401
                                 PlcBench, lab_scenario, net, require_build)

SVG = "{http://www.w3.org/2000/svg}"


def stations(b):
    r = b.run("stations", json_mode=True)
    assert r.rc == 0, r
    return {s["mac"]: s for s in r.data["stations"]}


def test_stations_json_lists_every_station(net):
    st = stations(net)
    assert list(st) == [OFFICE, TV, ATTIC, GARAGE, BEDROOM]
    want = {
        # mac: active, tx, rx, firmware, end stations, attenuation, tones
        OFFICE: (True, 482, 455, "2.1.7 (SVN Rev: 12345 branch: 3)", ["02:00:00:00:01:01"], 18, 917),
        TV: (True, 311, 298, "1.4.2 (SVN Rev: 9876 branch: 1)",
             ["02:00:00:00:02:01", "02:00:00:00:02:02", "02:00:00:00:02:03",
              "02:00:00:00:02:04"], 31, 1155),
        ATTIC: (False, 0, 0, "", [], 0, 0),       # both rates 0: inactive
        GARAGE: (False, 94, 88, "", [], 0, 0),    # refuses opens: active 0
        BEDROOM: (True, 205, 221, "3.0.1 (SVN Rev: 20001 branch: 7)", [], 27, 1155),
    }
    for mac, (active, tx, rx, fw, ends, att, tones) in want.items():
        s = st[mac]
        got = (s["active"], s["tx_rate"], s["rx_rate"], s["firmware_version"],
               s["end_stations"], s["avg_attenuation"], s["tone_count"])
        assert got == (active, tx, rx, fw, ends, att, tones), mac
    # the three bytes of each direction, reversed from the station entry
    assert st[OFFICE]["tx_info"] == [3, 0, 1]
    assert st[TV]["rx_info"] == [1, 1, 2]
    assert st[OFFICE]["station_word"] == 17


def test_snr_values_are_tone_bytes_times_2_5(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["stations"] = [{"mac": "00:b0:52:20:00:01", "tx_rate": 100, "rx_rate": 90,
                       "tones": [40, 41, 255, 0, 1]},
                      {"mac": "00:b0:52:20:00:02", "tx_rate": 10, "rx_rate": 0, "tones": []}]
    b = PlcBench(tmp_path, sc)
    r = b.run("snr", json_mode=True)
    assert r.rc == 0, r
    assert [(s["mac"], s["snr_db"]) for s in r.data["stations"]] == [
        ("00:b0:52:20:00:01", [100, 102, 637, 0, 2]), ("00:b0:52:20:00:02", [])]
    r = b.run("snr", "00:B0:52:20:00:01")
    assert r.rc == 0, r
    assert r.lines[1:] == ["0 100", "1 102", "2 637", "3 0", "4 2"]


def test_largest_tone_count_is_taken_whole_and_the_text_cut_where_it_was(tmp_path):
    # A station reporting the most tones its 16-bit count can name: the library's
    # block holds them all (run under the asan build this shows no write past it)
    # and the SNR text still stops at the last value that fits its 27632 bytes.
    require_build()
    sc = lab_scenario()
    sc["stations"] = [{"mac": "00:b0:52:20:00:01", "tx_rate": 100, "rx_rate": 90,
                       "tones": {"count": 65535, "high": 255, "low": 255, "ripple": 0}}]
    b = PlcBench(tmp_path, sc)
    r = b.run("snr", json_mode=True)
    assert r.rc == 0, r
    (st,) = r.data["stations"]
    assert st["snr_db"] == [637] * 6907


def test_snr_svg_is_well_formed_with_one_polyline_per_active_station(net, tmp_path):
    out = os.path.join(str(tmp_path), "out.svg")
    r = net.run("snr", "--svg", out)
    assert r.rc == 0, r
    root = ET.parse(out).getroot()
    assert root.tag == SVG + "svg"
    lines = root.findall(".//" + SVG + "polyline")
    assert len(lines) == 3
    points = [len(p.get("points").split()) for p in lines]
    assert points == [917, 1155, 1155]
    texts = [t.text for t in root.iter(SVG + "text")]
    assert "tone index" in texts and "SNR (dB)" in texts
    legend = [t.text for t in root.find(".//" + SVG + "g[@class='legend']").iter(SVG + "text")]
    assert legend == [OFFICE, TV, BEDROOM]
    xticks = [t.text for t in root.iter(SVG + "text") if t.get("class") == "xtick"]
    assert xticks[0] == "0" and int(xticks[-1]) >= 1154
    assert any(t.get("class") == "ytick" for t in root.iter(SVG + "text"))
    assert "written to " + out in r.out


@pytest.mark.parametrize("planted", ["plot.svg.tmp", "plot.svg"])
def test_snr_svg_never_follows_a_planted_link(net, tmp_path, planted):
    # A link at the guessable temporary name, or at the file itself: the
    # plot replaces the path, the link's target keeps its content.
    victim = tmp_path / "victim"
    victim.write_text("precious\n")
    out = tmp_path / "plot.svg"
    os.symlink(str(victim), str(tmp_path / planted))
    r = net.run("snr", "--svg", str(out))
    assert r.rc == 0, r
    assert victim.read_text() == "precious\n"
    assert not out.is_symlink()
    assert ET.parse(str(out)).getroot().tag == SVG + "svg"
    left = sorted(p.name for p in tmp_path.iterdir()
                  if p.name not in ("victim", "plot.svg", planted) and "plot" in p.name)
    assert left == [], left       # no temporary file left behind


def test_snr_of_one_station_and_of_a_missing_one(net, tmp_path):
    out = os.path.join(str(tmp_path), "tv.svg")
    assert net.run("snr", TV, "--svg", out).rc == 0
    assert len(ET.parse(out).getroot().findall(".//" + SVG + "polyline")) == 1
    r = net.run("snr", "00:b0:52:99:99:99")
    assert r.rc == 1 and "no associated station" in r.err, r
    r = net.run("snr", ATTIC)
    assert r.rc == 1 and "inactive" in r.err, r
    r = net.run("snr", "--svg", "/nonexistent-dir/x.svg")
    assert r.rc == 1 and "cannot write" in r.err, r


@pytest.mark.parametrize("mac,fault,check", [
    (TV, {"Exec_APCM_BRG_INFO": {"status": 0}},
     lambda s: s["active"] and s["end_stations"] == [] and s["firmware_version"]),
    (OFFICE, {"Exec_APSTA_INFO": {"status": 2, "reason": 1}},
     lambda s: s["active"] and s["firmware_version"] == "" and s["station_word"] == 0
     and s["tone_count"] == 917),
    (BEDROOM, {"Exec_APFW_TR069_GET_TONE_INFO": {"status": 0}},
     lambda s: s["active"] and s["tone_count"] == 0 and s["avg_attenuation"] == 0),
])
def test_station_faults_leave_the_rest_of_the_list(tmp_path, mac, fault, check):
    require_build()
    sc = lab_scenario()
    for s in sc["stations"]:
        if s["mac"] == mac:
            s["faults"] = fault
    st = stations(PlcBench(tmp_path, sc))
    assert check(st[mac]), st[mac]
    assert len(st) == 5
    assert st[OFFICE if mac != OFFICE else TV]["firmware_version"] != ""


def test_station_list_fault_fails_the_command(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["local"]["faults"] = {"Exec_APCM_NW_STATS": {"status": 0}}
    r = PlcBench(tmp_path, sc).run("stations")
    assert r.rc == 1 and r.out == "", r


def test_every_confirmation_body_is_released(net):
    for cmd in (["stations"], ["snr"], ["info"], ["fw"], ["zerocross"]):
        r = net.run(*cmd, check_allocs=False)
        assert r.rc == 0, r
        rep = net.allocs()
        assert rep["outstanding"] == 0 and rep["bad_free"] == 0, (cmd, rep)
        assert rep["allocated"] == rep["freed"]
        assert rep["allocated"] > 0, cmd


def test_discovery_local_and_remote(net):
    d = net.run("discover", json_mode=True).data
    assert (d["mac"], d["text"], d["flag"]) == (LOCAL_MAC, "Gateway adapter", 2)
    d = net.run("discover", "--remote", json_mode=True).data
    assert d["count"] == 4
    assert [x["mac"] for x in d["devices"]] == [OFFICE, TV, GARAGE, BEDROOM]
    assert d["devices"][1]["text"] == "Living room TV"


def test_remote_discovery_with_no_devices(tmp_path):
    require_build()
    sc = lab_scenario()
    sc["stations"] = []
    r = PlcBench(tmp_path, sc).run("discover", "--remote")
    assert r.rc == 0 and r.lines == ["no remote devices found"], r
