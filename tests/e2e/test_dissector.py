"""The Wireshark dissector (tools/wireshark/wlsyn.lua) under Debian's tshark.

Over a capture of a real lab run (wlsyn_server and wlsyn_client syncing, taken
with lanlab's capture) every sync frame is decoded as syncwire, which shares no
code with the dissector, reads the same bytes; over hand-made frames the
decoded fields and the expert infos are those each defect calls for. The
plugin also loads from where `cmake --install` puts it.

tshark runs with HOME in a temporary folder, so that no personal plugin or
preference of the user running the tests takes part, and with -n (no name
lookups). As root it warns that it runs as root, on standard error; Debian's
init.lua lets root run Lua plugins (run_user_scripts_when_superuser).
"""
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

import pytest

from conftest import REPO, default_model, make_lab

sys.path.insert(0, os.path.join(REPO, "tools", "lanlab"))
import pcapfile  # noqa: E402
import syncwire as sw  # noqa: E402

PLUGIN = os.path.join(REPO, "tools", "wireshark", "wlsyn.lua")
TSHARK = shutil.which("tshark")

GW = "02:00:C0:00:02:01"
EX = "02:00:C0:00:02:0A"
BCAST = "FF:FF:FF:FF:FF:FF"
SNAPSHOT = json.dumps({"wlRadio": "1", "wlEnbl": "1", "wlSsid": "HomeNet", "wlHide": "0",
                       "wlAuthMode": "psk2", "wlAuth": "0", "wlWep": "disabled",
                       "wlWpaPsk": "correct-horse-battery", "wlWpa": "aes", "wlKeyIndex": "1",
                       "wlKey1": "abcde", "wlKey2": "", "wlKey3": "", "wlKey4": ""},
                      separators=(",", ":"))
IDENTITY = '{"plcIp":"192.0.2.10","plcMac":"00:1A:2B:3C:4D:5E"}'


def sealed(type_, plaintext_len, version=1):
    body = bytes([version]) + b"\x4e" * 24 + b"\xc3" * plaintext_len + b"\x7a" * 16
    return sw.build(GW, EX, type_, body, nul=False)


def big_snapshot():
    """A JSON snapshot of exactly 1485 characters: the frame is 1514 bytes."""
    base = '{"wlSsid":"","wlWpa":"aes"}'
    text = base.replace('""', '"' + "S" * (1485 - len(base)) + '"')
    assert len(text) == 1485
    return text


@pytest.fixture(scope="module")
def tshark():
    if not TSHARK:
        pytest.fail("tshark is not installed (./run deps installs it)")
    return TSHARK


def run_tshark(pcap, args, home, plugin=True, check=True):
    env = dict(os.environ, HOME=str(home))
    env.pop("XDG_CONFIG_HOME", None)
    cmd = [TSHARK, "-n", "-r", str(pcap)] + (["-X", "lua_script:" + PLUGIN] if plugin else [])
    r = subprocess.run(cmd + list(args), capture_output=True, text=True, env=env, timeout=30)
    # A Lua error at load or in the dissector shows up on stderr or in the tree.
    assert "Lua" not in r.stderr, r.stderr
    if check:
        assert r.returncode == 0, r.stderr
    return r


def fields(pcap, names, home, display_filter=None, extra=()):
    """One dict per frame: field name -> list of values."""
    args = ["-T", "fields", "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=|"]
    for n in names:
        args += ["-e", n]
    if display_filter:
        args += ["-Y", display_filter]
    out = run_tshark(pcap, list(extra) + args, home).stdout
    rows = []
    for line in out.splitlines():
        cols = line.split("\t")
        cols += [""] * (len(names) - len(cols))
        rows.append({n: (c.split("|") if c else []) for n, c in zip(names, cols)})
    return rows


def one(row, name):
    v = row[name]
    assert len(v) == 1, (name, v)
    return v[0]


# -- hand-made frames ---------------------------------------------------------

# (name, frame, expected single-valued fields, expert message regexes, column regex)
CASES = [
    ("good ACK", sw.build(EX, GW, 4, SNAPSHOT, crc=sw.snapshot_crc(SNAPSHOT)),
     {"wlsyn.type": "4", "wlsyn.length": str(28 + len(SNAPSHOT) + 1),
      "wlsyn.data_crc.status": "1",
      "wlsyn.data_crc.computed": "0x%08x" % sw.snapshot_crc(SNAPSHOT),
      "wlsyn.payload.len": str(len(SNAPSHOT))},
     [], r"^ACK %d bytes crc 0x%08X$" % (28 + len(SNAPSHOT) + 1, sw.snapshot_crc(SNAPSHOT))),
    ("wrong CRC", sw.build(EX, GW, 4, SNAPSHOT, crc=0x1A2B3C4D),
     {"wlsyn.data_crc": "0x1a2b3c4d", "wlsyn.data_crc.status": "0",
      "wlsyn.data_crc.computed": "0x%08x" % sw.snapshot_crc(SNAPSHOT)},
     [r"^Data CRC 0x1A2B3C4D does not match the snapshot \(0x%08X\)$"
      % sw.snapshot_crc(SNAPSHOT)], r"crc 0x1A2B3C4D \[bad CRC\]$"),
    ("runt", sw.build(EX, GW, 6)[:20], {"wlsyn.src": GW.lower()},
     [r"^Frame of 20 bytes, shorter than the 28-byte header$"], r"^RUNT 20 bytes$"),
    ("payload without NUL", sw.build(GW, EX, 5, IDENTITY, nul=False),
     {"wlsyn.type": "5", "wlsyn.identity.ip": "192.0.2.10",
      "wlsyn.identity.mac": "00:1a:2b:3c:4d:5e", "wlsyn.payload.len": str(len(IDENTITY))},
     [r"^Payload has no NUL within the %d bytes received$" % len(IDENTITY)], r"\[no NUL\]$"),
    ("unknown type", sw.build(GW, EX, 99), {"wlsyn.type": "99", "wlsyn.length": "29"},
     [r"^Unknown message type 99$"], r"^TYPE_99 29 bytes crc 0x00000000 \[unknown type\]$"),
    ("secured frame", sealed(20, 300),
     {"wlsyn.type": "20", "wlsyn.sec.version": "1", "wlsyn.length": str(28 + 1 + 24 + 316),
      "wlsyn.sec.ciphertext_len": "316", "wlsyn.sec.plaintext_len": "300",
      "wlsyn.sec.tag": "7a" * 16},
     [], r"^SEC_ACK %d bytes sealed$" % (28 + 1 + 24 + 316)),
    # The SEC_OK that tests/unit/secure pins as sync/secure seals it.
    ("sealed SEC_OK as sealed by sync/secure", bytes.fromhex(
        "02000000000a020000000001224600160000070800000069000000000140414243444546474849"
        "4a4b4c4d4e4f5051525354555657c253f2a3942fe780b4fc3419b35546e43295bb40ab89812a6073"
        "008763cf94149e4b98783d24bb1810e1f1d97af8d4307f57ea70"),
     {"wlsyn.type": "22", "wlsyn.length": "105", "wlsyn.sec.version": "1",
      "wlsyn.sec.nonce": bytes(range(0x40, 0x58)).hex(), "wlsyn.sec.ciphertext_len": "52",
      "wlsyn.sec.plaintext_len": "36", "wlsyn.sec.tag": "3d24bb1810e1f1d97af8d4307f57ea70"},
     [], r"^SEC_OK 105 bytes sealed$"),
    ("secured frame too short", sealed(22, 0)[:28 + 1 + 24 + 10],
     {"wlsyn.type": "22"}, [r"^Sealed payload of 35 bytes, at least 41 needed$",
                            r"^Length field says 69 bytes, 63 received$"], r"^SEC_OK "),
    # The PAIR_KEY that tests/unit/secure pins as sync/secure seals it.
    ("PAIR_KEY as sealed by sync/secure", bytes.fromhex(
        "02000000000a02000000000122460023000007080000006600000000014041424344454647"
        "48494a4b4c4d4e4f5051525354555657990a0a089990557723f36170cf280886c494d9a91fcb"
        "b264c4fcb1e06ed8fe431d9f70e7f3ba0ab77d4afd327f4b95517c"),
     {"wlsyn.type": "35", "wlsyn.length": "102", "wlsyn.pair.version": "1",
      "wlsyn.pair.nonce": bytes(range(0x40, 0x58)).hex(),
      "wlsyn.pair.tag": "9f70e7f3ba0ab77d4afd327f4b95517c"},
     [], r"^PAIR_KEY 102 bytes sealed$"),
    ("PAIR_HELLO", sw.build(BCAST, EX, 32, b"\x01" + bytes(range(32)), nul=False),
     {"wlsyn.type": "32", "wlsyn.length": "61", "wlsyn.pair.commitment": bytes(range(32)).hex()},
     [], r"^PAIR_HELLO 61 bytes$"),
    ("PAIR_OFFER", sw.build(BCAST, GW, 33, b"\x01" + b"\x11" * 32 + b"\x22" * 32, nul=False),
     {"wlsyn.type": "33", "wlsyn.pair.commitment": "11" * 32, "wlsyn.pair.public_key": "22" * 32},
     [], r"^PAIR_OFFER 93 bytes$"),
    ("PAIR_REVEAL cut short", sw.build(GW, EX, 34, b"\x01" + b"\x33" * 20, nul=False,
                                       length=61),
     {"wlsyn.type": "34", "wlsyn.length": "61"},
     [r"^Length field says 61 bytes, 49 received$"], r"^PAIR_REVEAL 61 bytes \[length\]$"),
    ("1514-byte ACK", sw.build(EX, GW, 4, big_snapshot(), crc=sw.snapshot_crc(big_snapshot())),
     {"frame.len": "1514", "wlsyn.length": "1514", "wlsyn.payload.len": "1485",
      "wlsyn.data_crc.status": "1"}, [], r"^ACK 1514 bytes crc "),
    ("padded 60-byte OK", sw.build(EX, GW, 6, crc=0x6F246CBF, pad_to=60),
     {"frame.len": "60", "wlsyn.length": "29", "wlsyn.data_crc": "0x6f246cbf",
      "wlsyn.payload.len": "0", "wlsyn.padding": "00" * 31},
     [], r"^OK 29 bytes crc 0x6F246CBF$"),
    ("length beyond the bytes", sw.build(EX, GW, 3, length=200),
     {"wlsyn.length": "200"}, [r"^Length field says 200 bytes, 29 received$"], r"\[length\]$"),
    ("padding that is not zero", sw.build(EX, GW, 1) + b"\x01" * 31,
     {"wlsyn.length": "29"}, [r"^Length field says 29 bytes, 60 received$"], r"\[length\]$"),
    ("length and text disagree", sw.build(GW, EX, 5, IDENTITY, length=60),
     {"wlsyn.identity.ip": "192.0.2.10"},
     [r"^Length field says 60 bytes, the payload text and its NUL end at byte 80$"],
     r"\[length\]$"),
    ("JSON nested too deeply", sw.build(GW, EX, 5, "[" * 40 + "]" * 40), {"wlsyn.type": "5"},
     [r"^Payload is not a JSON object: nested too deeply at text offset 32$"], r"\[not JSON\]$"),
    ("ACK that is not JSON", sw.build(EX, GW, 4, "wlSsid=HomeNet", crc=sw.snapshot_crc(
        "wlSsid=HomeNet")), {"wlsyn.data_crc.status": "1"},
     [r"^Payload is not a JSON object: value expected at text offset 0$"], r"\[not JSON\]$"),
]

FIELDS = sorted({k for _, _, want, _, _ in CASES for k in want} |
                {"_ws.expert.message", "_ws.col.Info", "wlsyn.type"})


@pytest.fixture(scope="module")
def hand_made(tshark, tmp_path_factory):
    d = tmp_path_factory.mktemp("hand")
    pcap = d / "hand.pcap"
    pcapfile.write_pcap(str(pcap), [c[1] for c in CASES])
    rows = fields(pcap, FIELDS, d)
    assert len(rows) == len(CASES)
    return pcap, d, dict(zip([c[0] for c in CASES], rows))


@pytest.mark.parametrize("name,frame,want,experts,column", CASES, ids=[c[0] for c in CASES])
def test_hand_made_frame(hand_made, name, frame, want, experts, column):
    row = hand_made[2][name]
    for field, value in want.items():
        assert one(row, field) == value, field
    got = row["_ws.expert.message"]
    assert len(got) == len(experts), got
    for pattern in experts:
        assert any(re.search(pattern, m) for m in got), (pattern, got)
    assert re.search(column, one(row, "_ws.col.Info")), one(row, "_ws.col.Info")


def test_filters_and_json_tree(hand_made):
    pcap, home, _ = hand_made
    number = {c[0]: str(i + 1) for i, c in enumerate(CASES)}
    acks = fields(pcap, ["frame.number"], home, "wlsyn.type == 4")
    assert [one(r, "frame.number") for r in acks] == \
        [number[c[0]] for c in CASES if len(c[1]) >= 28 and c[1][14:16] == b"\0\4"]
    bad = fields(pcap, ["frame.number"], home, "wlsyn.data_crc.bad")
    assert [one(r, "frame.number") for r in bad] == [number["wrong CRC"]]
    runts = fields(pcap, ["frame.number"], home, "wlsyn.runt")
    assert [one(r, "frame.number") for r in runts] == [number["runt"]]

    # The snapshot as a JSON tree: the fourteen members in order, the keys masked.
    row = fields(pcap, ["wlsyn.json.key", "wlsyn.json.value", "wlsyn.payload"], home,
                 "frame.number == " + number["good ACK"])[0]
    snap = json.loads(SNAPSHOT)
    assert row["wlsyn.json.key"] == list(snap)
    values = dict(zip(row["wlsyn.json.key"], row["wlsyn.json.value"]))
    assert values["wlSsid"] == "HomeNet" and values["wlAuthMode"] == "psk2"
    assert values["wlWpaPsk"] == "<hidden, 21 characters>"
    assert values["wlKey1"] == "<hidden, 5 characters>" and values["wlKey2"] == ""
    verbose = run_tshark(pcap, ["-V"], home).stdout
    assert "correct-horse-battery" not in verbose and "abcde" not in verbose
    assert '"wlWpaPsk":"*********************"' in one(row, "wlsyn.payload")

    # With the preference set they are shown.
    row = fields(pcap, ["wlsyn.json.value"], home, "frame.number == " + number["good ACK"],
                 extra=["-o", "wlsyn.show_secrets:TRUE"])[0]
    assert "correct-horse-battery" in row["wlsyn.json.value"]


def test_json_reader(tshark, tmp_path):
    """Escapes, nesting and non-string members as a JSON parser reads them."""
    text = ('{"wlSsid":"Caf\\u00e9 \\"5G\\" \\ud83d\\ude00","n":-1.5e3,'
            '"o":{"a":[true,null,"x"]},"wlKey1":"k\\tey","d":"a\x7fb"}')
    assert json.loads(text)["wlSsid"] == 'Caf\u00e9 "5G" \U0001F600'
    pcap = tmp_path / "json.pcap"
    pcapfile.write_pcap(str(pcap), [sw.build(EX, GW, 4, text, crc=sw.snapshot_crc(text))])
    row = fields(pcap, ["wlsyn.json.key", "wlsyn.json.value", "_ws.expert.message"], tmp_path,
                 extra=["-o", "wlsyn.show_secrets:TRUE"])[0]
    assert row["wlsyn.json.key"] == ["wlSsid", "n", "o", "a", "wlKey1", "d"]
    # Control characters and DEL (plain in a JSON string) shown escaped.
    assert row["wlsyn.json.value"] == ['Caf\u00e9 "5G" \U0001F600', "-1.5e3", "true", "null", "x",
                                       "k\\x09ey", "a\\x7fb"]
    assert row["_ws.expert.message"] == []


def test_arbitrary_frames_decode_without_error(tshark, tmp_path):
    """Thousands of frames of any type, length field, CRC, cut and JSON-ish or
    random payload: each is decoded by wlsyn, none raises an error in the
    dissector (a Lua error or an exception would show in the tree)."""
    import random
    r = random.Random(18)
    pieces = ['{', '}', '[', ']', '"', ':', ',', '\\', '\\u', 'd83d', '00e9', 'true', 'null',
              '-', '0', '1.', 'e5', '"plcIp"', '"plcMac"', '"wlWpaPsk"', '"1.2.3.4"',
              '"00:11:22:33:44:55"', ' ', '\x01', '\xff']
    frames = []
    for _ in range(3000):
        if r.random() < 0.5:
            payload = "".join(r.choice(pieces) for _ in range(r.randint(0, 40))).encode("latin-1")
        else:
            payload = bytes(r.getrandbits(8) for _ in range(r.randint(0, 200)))
        f = sw.build(GW, EX, r.choice([0, 1, 2, 3, 4, 5, 6, 7, 17, 20, 21, 23, 24, 65535]),
                     payload, length=r.choice([None, None, 0, 28, 29, 60, 1514, r.getrandbits(32)]),
                     crc=r.getrandbits(32), nul=r.random() < 0.7, lease=r.choice([1800, 0]))
        cut = r.random()
        if cut < 0.1:
            f = f[:r.randint(14, len(f))]
        elif cut < 0.2:
            f += bytes(r.getrandbits(8) for _ in range(r.randint(0, 40)))
        frames.append(f[:1514])
    pcap = tmp_path / "any.pcap"
    pcapfile.write_pcap(str(pcap), frames)
    view = run_tshark(pcap, ["-V"], tmp_path).stdout
    assert view.count("\nWi-Fi Settings Sync") == len(frames)
    for bad in ("Lua Error", "Malformed Packet", "Dissector bug", "Exception occurred"):
        assert bad not in view


# -- records cut by the capture's snap length ----------------------------------

CUT_FRAMES = [sw.build(EX, GW, 4, SNAPSHOT, crc=sw.snapshot_crc(SNAPSHOT)),
              sw.build(GW, EX, 5, IDENTITY), sealed(20, 100), sw.build(GW, EX, 99, "x" * 50),
              sw.build(EX, GW, 6, crc=0x6F246CBF, pad_to=60)]
# Half of the ACK's pre-shared key kept: the part that was captured stays masked.
PSK_HALF = 28 + SNAPSHOT.index("correct-horse-battery") + 10


@pytest.mark.parametrize("snaplen", [14, 15, 16, 20, 24, 27, 28, 29, 40, 60, PSK_HALF, 1514])
def test_records_cut_by_the_snap_length(tshark, tmp_path, snaplen):
    """A record shorter than its frame shows what was captured and one expert
    info saying so: no Lua error, no fault claimed for bytes never seen."""
    pcap = tmp_path / "cut.pcap"
    with pcapfile.PcapWriter(str(pcap), snaplen=snaplen) as w:
        for f in CUT_FRAMES:
            w.write(f)
    names = ["frame.len", "frame.cap_len", "wlsyn.type", "wlsyn.length",
             "wlsyn.data_crc.status", "wlsyn.identity.ip", "wlsyn.sec.ciphertext_len",
             "_ws.expert.message", "_ws.col.Info"]
    rows = fields(pcap, names, tmp_path)
    assert len(rows) == len(CUT_FRAMES)
    for frame, row in zip(CUT_FRAMES, rows):
        kept = min(snaplen, len(frame))
        assert (one(row, "frame.len"), one(row, "frame.cap_len")) == (str(len(frame)), str(kept))
        msgs, info = row["_ws.expert.message"], one(row, "_ws.col.Info")
        assert not any("Lua" in m or "bounds" in m for m in msgs), msgs
        cut = "Frame cut by the capture: %d of its %d bytes captured" % (kept, len(frame))
        t = int.from_bytes(frame[14:16], "big")
        if kept == len(frame):
            assert not any(m.startswith("Frame cut") for m in msgs), msgs
            assert "cut" not in info
        else:
            assert cut in msgs, msgs
            assert info.endswith("[cut at %d of %d bytes]" % (kept, len(frame))) if kept < 28 \
                else re.search(r"\[(.*, )?cut(, .*)?\]$", info), info
        # Header fields only from bytes the record holds.
        assert row["wlsyn.type"] == ([str(t)] if kept >= 16 else [])
        assert row["wlsyn.length"] == ([str(int.from_bytes(frame[20:24], "big"))]
                                       if kept >= 24 else [])
        # Nothing judged from what the capture left out.
        assert not any(re.match(r"Payload (is not a JSON|has no NUL)|Identity without|"
                                r"Length field|Sealed payload", m) for m in msgs), msgs
        if t == 4 and kept >= 28:
            assert one(row, "wlsyn.data_crc.status") == ("1" if kept == len(frame) else "2")
        if t == 5:
            assert row["wlsyn.identity.ip"] == (["192.0.2.10"] if kept == len(frame) else [])
        if t == 20 and kept >= 28:
            assert one(row, "wlsyn.sec.ciphertext_len") == "116"
        if t == 99 and kept >= 28:
            assert "Unknown message type 99" in msgs
    verbose = run_tshark(pcap, ["-V"], tmp_path).stdout
    assert verbose.count("\nWi-Fi Settings Sync") == len(CUT_FRAMES)
    for bad in ("Lua Error", "Malformed Packet", "Dissector bug", "Exception occurred"):
        assert bad not in verbose
    assert "correct-h" not in verbose


# -- a real lab run -----------------------------------------------------------

def test_capture_of_a_lab_run(tshark, build_dir, tmp_path):
    """Server and client sync in lanlab while the gateway's br0 is captured."""
    pcap = tmp_path / "run.pcap"
    model, ex_model = default_model(), default_model()
    ex_model["wifi"][0]["ssid"] = "Extender-Own"
    ex_model["plc"][0]["macAddress"] = "00:1A:2B:3C:4D:5F"
    with make_lab(build_dir, peer=False) as lab:
        gw, ex = lab.gateway, lab.extenders[0]
        gw.dmctl("import", "-", input=model)
        ex.dmctl("import", "-", input=ex_model)
        cap = lab.capture(gw, str(pcap))
        server = gw.start("wlsyn_server", ["-v", "2"])
        ex.start("wlsyn_client", ["-v", "2"])
        # Until the extender is listed (it sent a CHECK) and its OK went out.
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            if ex_model["plc"][0]["macAddress"] in (gw.read("/tmp/plc_list.txt") or
                                                    b"").decode():
                break
            time.sleep(0.2)
        else:
            pytest.fail("the extender never checked in:\n" + server.log_text()[-2000:])
        time.sleep(0.5)
        n = cap.stop()
        assert ex.dmctl("get", "wifi.wl0.ssid").stdout.strip() == "HomeNet"
    assert stat.S_IMODE(os.stat(pcap).st_mode) == 0o600

    # syncwire's reading of the same bytes, frame by frame.
    frames = pcapfile.read_pcap(str(pcap))
    assert len(frames) == n
    ours = {i + 1: sw.parse(f) for i, (_, f) in enumerate(frames)
            if len(f) >= 14 and f[12:14] == b"\x22\x46"}
    names = ["frame.number", "wlsyn.src", "wlsyn.dst", "wlsyn.type", "wlsyn.lease_time",
             "wlsyn.length", "wlsyn.data_crc", "wlsyn.payload.len", "wlsyn.data_crc.status",
             "wlsyn.data_crc.ack_frame", "wlsyn.identity.ip", "wlsyn.identity.mac",
             "_ws.expert.message", "_ws.col.Info"]
    rows = {int(one(r, "frame.number")): r for r in fields(pcap, names, tmp_path, "wlsyn")}
    assert sorted(rows) == sorted(ours)
    types = [ours[k]["type"] for k in sorted(ours)]
    for t in range(1, 7):
        assert t in types, types
    assert types.index(1) < types.index(2) < types.index(3) < types.index(4) < \
        types.index(5) < types.index(6)

    ack_frame = None
    for num in sorted(ours):
        p, row = ours[num], rows[num]
        assert one(row, "wlsyn.src") == p["src"].lower()
        assert one(row, "wlsyn.dst") == p["dst"].lower()
        assert int(one(row, "wlsyn.type")) == p["type"]
        assert int(one(row, "wlsyn.lease_time")) == 1800
        assert int(one(row, "wlsyn.length")) == p["length"] == p["size"]
        assert int(one(row, "wlsyn.data_crc"), 16) == p["data_crc"]
        assert int(one(row, "wlsyn.payload.len")) == len(p["payload"])
        assert row["_ws.expert.message"] == []
        assert re.fullmatch(r"[A-Z]+ %d bytes crc 0x%08X" % (p["length"], p["data_crc"]),
                            one(row, "_ws.col.Info"))
        if p["type"] == sw.CONFIG_ACK:
            assert p["data_crc"] == sw.snapshot_crc(p["payload"])
            assert one(row, "wlsyn.data_crc.status") == "1"
            ack_frame = ack_frame or num
        if p["type"] == sw.CONFIG_OK:
            assert one(row, "wlsyn.data_crc.ack_frame") == str(ack_frame)
        if p["type"] == sw.CONFIG_CHECK:
            assert one(row, "wlsyn.identity.ip") == ex.ip
            assert one(row, "wlsyn.identity.mac") == ex_model["plc"][0]["macAddress"].lower()


def test_capture_command_line(tshark, build_dir, tmp_path):
    """`lanlab capture` writes what reaches the device, byte for byte, and ends
    cleanly on SIGTERM with every frame in the file."""
    pcap = tmp_path / "cli.pcap"
    sent = [sw.build(GW, EX, 3), sw.build(GW, EX, 5, IDENTITY, crc=0x11223344),
            sw.build(GW, EX, 99, "x" * 1400)]
    with make_lab(build_dir, extenders=0) as lab:
        proc = subprocess.Popen([sys.executable, os.path.join(REPO, "tools", "lanlab",
                                                              "lanlab.py"),
                                 "capture", lab.prefix, "gw", str(pcap)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert "capturing" in proc.stderr.readline()
            peer = lab.peer()
            for f in sent:
                peer.send(f)
            time.sleep(0.5)
        finally:
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=10)
        assert proc.returncode == 0, err
    got = [f for _, f in pcapfile.read_pcap(str(pcap)) if f[12:14] == b"\x22\x46"]
    assert got == sent
    assert re.search(r"^\d+ frames written to ", out, re.M), out
    rows = fields(pcap, ["wlsyn.type", "wlsyn.identity.ip"], tmp_path, "wlsyn")
    assert [one(r, "wlsyn.type") for r in rows] == ["3", "5", "99"]
    assert rows[1]["wlsyn.identity.ip"] == ["192.0.2.10"]


# -- installation -------------------------------------------------------------

def _folder(tshark_folders, label):
    m = re.search(r"^%s:\s*(\S.*)$" % re.escape(label), tshark_folders, re.M)
    assert m, tshark_folders
    return m.group(1).strip()


def test_install_puts_the_plugin_where_tshark_reads_it(tshark, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    folders = subprocess.run([TSHARK, "-G", "folders"], capture_output=True, text=True,
                             env=dict(os.environ, HOME=str(home)), check=True).stdout
    src = os.path.join(REPO, "tools", "wireshark")

    def install(prefix, build, destdir=None):
        subprocess.run(["cmake", "-S", src, "-B", str(build), "-DCMAKE_INSTALL_PREFIX=" + prefix],
                       check=True, capture_output=True)
        env = dict(os.environ, DESTDIR=str(destdir)) if destdir else None
        subprocess.run(["cmake", "--install", str(build)], env=env, check=True,
                       capture_output=True)

    # Prefix /usr (a package): the global folder, here under a staging root.
    stage = tmp_path / "stage"
    install("/usr", tmp_path / "b-usr", stage)
    system = _folder(folders, "Global Lua Plugins")
    assert (stage / system.lstrip("/") / "wlsyn.lua").is_file()

    # Prefix ~/.local: the per-user folder, which tshark reads without -X.
    install(str(home / ".local"), tmp_path / "b-home")
    personal = _folder(folders, "Personal Lua Plugins")
    assert os.path.isfile(os.path.join(personal, "wlsyn.lua"))
    pcap = tmp_path / "one.pcap"
    pcapfile.write_pcap(str(pcap), [sw.build(GW, EX, 2)])
    r = run_tshark(pcap, ["-T", "fields", "-e", "wlsyn.type", "-e", "_ws.col.Info"], home,
                   plugin=False)
    assert r.stdout.strip().split("\t") == ["2", "OFFER 29 bytes crc 0x00000000"], r.stdout
