"""dmctl against a real state directory: what it refuses, what it hides,
where its changes land."""
import json
import os
import stat
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("WLSYN_BUILD_DIR", ROOT / "build" / "default"))
DMCTL = BUILD / "bin" / "dmctl"
SERVER = BUILD / "bin" / "wlsyn_server"

PSK = "correct-horse-battery"
KEY = "abcde"
DOC = {
    "radio": {"setting": 1},
    "wifi": [
        {"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
         "auth": 0, "wep": "disabled", "wpaPsk": PSK, "wpa": "aes",
         "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
         "keys1": [KEY, "", "", ""], "keys0": ["", "", "", ""]},
    ],
    "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
    "sync": {"enable": 1, "mask": 16383},
}


@pytest.fixture
def env(tmp_path):
    e = dict(os.environ)
    e["CMS_STATE_DIR"] = str(tmp_path / "state")
    r = subprocess.run([str(DMCTL), "import", "-"], env=e, input=json.dumps(DOC), text=True,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert subprocess.run([str(DMCTL), "save"], env=e, timeout=60).returncode == 0
    return e


def dmctl(env, *args, stdin=None):
    return subprocess.run([str(DMCTL), *args], env=env, input=stdin, capture_output=True,
                          text=True, timeout=60)


def both_copies(env):
    work = dmctl(env, "export", "--secrets")
    flash = dmctl(env, "export", "--flash", "--secrets")
    assert work.returncode == 0 and flash.returncode == 0
    return json.loads(work.stdout), json.loads(flash.stdout)


def doc_with(path, value):
    d = json.loads(json.dumps(DOC))
    node = d
    for p in path[:-1]:
        node = node[p]
    node[path[-1]] = value
    return json.dumps(d)


def doc_without(path):
    d = json.loads(json.dumps(DOC))
    node = d
    for p in path[:-1]:
        node = node[p]
    del node[path[-1]]
    return json.dumps(d)


def big_compact_doc():
    """About 900 KB compact, every text within its limit, but more than the
    1 MiB a model file may hold once written back as the platform writes it."""
    d = json.loads(json.dumps(DOC))
    d["wifi"] = [dict(DOC["wifi"][0], name="w%d" % i) for i in range(4300)]
    return json.dumps(d, separators=(",", ":"))


BAD = [
    ("import-invalid-json", ["import", "-"], '{"wifi": ['),
    ("import-too-large-once-written", ["import", "-"], big_compact_doc()),
    ("import-ssid-too-long", ["import", "-"], doc_with(["wifi", 0, "ssid"], "s" * 64)),
    ("import-key-too-long", ["import", "-"], doc_with(["wifi", 0, "keys1"], ["k" * 32])),
    ("import-mac-too-long", ["import", "-"], doc_with(["plc", 0, "macAddress"], "00:1A:2B:3C:4D:5E:")),
    ("set-psk-too-long", ["set", "wifi.wl0.wpaPsk=-"], "p" * 1200000 + "\n"),
    ("set-ssid-too-long", ["set", "wifi.wl0.ssid=" + "s" * 64], None),
    ("import-cut-in-secret", ["import", "-"], json.dumps(DOC)[:json.dumps(DOC).find(PSK) + 5]),
    ("import-not-object", ["import", "-"], "[]"),
    ("import-wrong-type-text", ["import", "-"], doc_with(["wifi", 0, "ssid"], 5)),
    ("import-wrong-type-int", ["import", "-"], doc_with(["sync", "mask"], "16383")),
    ("import-wrong-type-secret", ["import", "-"], doc_with(["wifi", 0, "wpaPsk"], 1)),
    ("import-unknown-member", ["import", "-"], doc_with(["wifi", 0, "colour"], "red")),
    ("import-unknown-top", ["import", "-"], doc_with(["extra"], {})),
    ("import-missing-sync", ["import", "-"], doc_without(["sync"])),
    ("import-missing-field", ["import", "-"], doc_without(["wifi", 0, "keys0"])),
    ("import-no-file", ["import", "/nonexistent/model.json"], None),
    ("import-no-arg", ["import"], None),
    ("get-bad-path", ["get", "wifi.wl0.colour"], None),
    ("get-no-interface", ["get", "wifi.wl7.ssid"], None),
    ("set-bad-value", ["set", "wifi.wl0.keySet=abc"], None),
    ("set-fraction", ["set", "sync.mask=1.5"], None),
    ("set-out-of-range", ["set", "sync.mask=4294967295"], None),
    ("set-all-or-nothing", ["set", "wifi.wl0.ssid=New", "radio.setting=0", "wifi.wl0.hide=x"], None),
    ("set-bad-path-after-good", ["set", "wifi.wl0.ssid=New", "plc.5.macAddress=x", "--save"], None),
    ("set-no-equals", ["set", "wifi.wl0.ssid"], None),
    ("set-secret-on-command-line", ["set", f"wifi.wl0.wpaPsk={PSK}x"], None),
    ("set-secret-stdin-empty", ["set", "wifi.wl0.keys1.0=-"], ""),
    ("set-key-out-of-range", ["set", "wifi.wl0.keys1.4=-"], "12345\n"),
    ("unknown-command", ["frobnicate"], None),
    ("no-command", [], None),
    ("unknown-option", ["export", "--all"], None),
    ("lock-bad-seconds", ["lock", "--hold", "soon"], None),
    ("state-dir-missing-arg", ["--state-dir"], None),
]


@pytest.mark.parametrize("name,args,stdin", BAD, ids=[b[0] for b in BAD])
def test_bad_input_is_refused_with_one_line_and_changes_nothing(env, name, args, stdin):
    before = both_copies(env)
    r = dmctl(env, *args, stdin=stdin)
    assert r.returncode == 1, (r.stdout, r.stderr)
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("dmctl: "), r.stderr
    assert PSK not in r.stderr and KEY not in r.stderr
    assert r.stdout == ""
    assert both_copies(env) == before
    assert before[0] == DOC and before[1] == DOC


def test_secrets_are_masked_unless_asked_for(env):
    shown = dmctl(env, "export")
    assert shown.returncode == 0
    assert PSK not in shown.stdout and KEY not in shown.stdout
    masked = json.loads(shown.stdout)
    assert masked["wifi"][0]["wpaPsk"] == "********"
    assert masked["wifi"][0]["keys1"] == ["********", "", "", ""]
    assert masked["wifi"][0]["ssid"] == "HomeNet"
    assert PSK not in dmctl(env, "export", "--flash").stdout
    assert dmctl(env, "get", "wifi.wl0.wpaPsk").stdout == "********\n"
    assert dmctl(env, "get", "wifi.wl0.keys1.0").stdout == "********\n"
    assert dmctl(env, "get", "wifi.wl0.wpaPsk", "--secrets").stdout == PSK + "\n"
    assert json.loads(dmctl(env, "export", "--secrets").stdout) == DOC


def test_secret_from_stdin_is_stored(env):
    r = dmctl(env, "set", "wifi.wl0.wpaPsk=-", "wifi.wl0.keys1.1=-", "wifi.wl0.ssid=New",
              stdin="new-psk-value\nfghij\n")
    assert r.returncode == 0, r.stderr
    work, flash = both_copies(env)
    assert work["wifi"][0]["wpaPsk"] == "new-psk-value"
    assert work["wifi"][0]["keys1"] == [KEY, "fghij", "", ""]
    assert work["wifi"][0]["ssid"] == "New"
    assert flash == DOC


def test_set_lands_in_the_working_model_and_in_flash_only_with_save(env):
    assert dmctl(env, "set", "wifi.wl0.ssid=Upstairs", "sync.mask=-1").returncode == 0
    work, flash = both_copies(env)
    assert work["wifi"][0]["ssid"] == "Upstairs" and work["sync"]["mask"] == -1
    assert flash == DOC
    assert dmctl(env, "set", "radio.setting=0", "--save").returncode == 0
    work, flash = both_copies(env)
    assert flash == work and flash["radio"] == {"setting": 0}
    assert dmctl(env, "set", "plc.0.macAddress=02:00:00:00:00:02").returncode == 0
    assert dmctl(env, "save").returncode == 0
    work, flash = both_copies(env)
    assert flash == work and flash["plc"] == [{"macAddress": "02:00:00:00:00:02"}]
    assert dmctl(env, "get", "sync.mask").stdout == "-1\n"


def test_import_from_file_replaces_the_model_and_state_dir_option_works(env, tmp_path):
    other = json.loads(json.dumps(DOC))
    del other["radio"]
    other["wifi"].append(dict(other["wifi"][0], name="wl1", keys1=[]))
    other["plc"] = [{}]
    f = tmp_path / "model.json"
    f.write_text(json.dumps(other))
    assert dmctl(env, "import", str(f)).returncode == 0
    assert json.loads(dmctl(env, "export", "--secrets").stdout) == other
    r = dmctl(env, "get", "radio.setting")
    assert r.returncode == 1 and "absent" in r.stderr
    direct = dict(env)
    del direct["CMS_STATE_DIR"]
    r = subprocess.run([str(DMCTL), "--state-dir", env["CMS_STATE_DIR"], "get", "wifi.wl1.ssid"],
                       env=direct, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout == "HomeNet\n"


SYNC_KEY = "5e" * 32
# DOC with a secret in every kind of place: a second interface with keys in
# set 0, and a sync key.
EVERY_SECRET = json.loads(json.dumps(DOC))
EVERY_SECRET["wifi"].append(dict(DOC["wifi"][0], name="guest", wpaPsk="guest-psk-value",
                                 keys1=[], keys0=["k0-one", "k0-two"]))
EVERY_SECRET["sync"] = {"enable": 1, "mask": 16383, "mode": "mixed", "key": SYNC_KEY}
SECRETS = [PSK, KEY, "guest-psk-value", "k0-one", "k0-two", SYNC_KEY]


@pytest.fixture
def every_secret(env):
    r = dmctl(env, "import", "-", stdin=json.dumps(EVERY_SECRET))
    assert r.returncode == 0, r.stderr
    assert dmctl(env, "save").returncode == 0
    return env


def test_masked_export_taken_back_changes_no_secret(every_secret, tmp_path):
    env = every_secret
    backup = tmp_path / "backup.json"
    shown = dmctl(env, "export")
    assert shown.returncode == 0
    assert not any(s in shown.stdout for s in SECRETS)
    backup.write_text(shown.stdout)
    # Before: the PSK and WEP keys became the mask text, and the masked sync
    # key was refused as "expected 64 hex digits".
    r = dmctl(env, "import", str(backup))
    assert r.returncode == 0 and r.stderr == "", r.stderr
    assert both_copies(env) == (EVERY_SECRET, EVERY_SECRET)
    # An edited backup: what it changes is taken, the masked rest is kept.
    edited = json.loads(shown.stdout)
    edited["wifi"].reverse()
    edited["wifi"][0]["ssid"] = "GuestNet"
    edited["wifi"][1]["keys1"][0] = ""
    r = dmctl(env, "import", "-", stdin=json.dumps(edited))
    assert r.returncode == 0, r.stderr
    want = json.loads(json.dumps(EVERY_SECRET))
    want["wifi"].reverse()
    want["wifi"][0]["ssid"] = "GuestNet"
    want["wifi"][1]["keys1"][0] = ""
    assert both_copies(env) == (want, EVERY_SECRET)


# What the device no longer holds when the masked backup comes back, and the
# place the refusal names.
MISSING = [
    ("psk", ["wifi.wl0.wpaPsk=-"], "\n", 'wifi[0].wpaPsk (interface "wl0")'),
    ("key", ["wifi.guest.keys0.1=-"], "\n", 'wifi[1].keys0[1] (interface "guest")'),
    ("sync-key", ["sync.key=-"], "\n", "sync.key"),
    ("interface", ["wifi.guest.name=other"], None, 'wifi[1].wpaPsk (interface "guest")'),
]


@pytest.mark.parametrize("name,change,stdin,place", MISSING, ids=[m[0] for m in MISSING])
def test_masked_secret_the_device_does_not_hold_is_refused_by_name(every_secret, name, change,
                                                                    stdin, place):
    env = every_secret
    shown = dmctl(env, "export").stdout
    assert dmctl(env, "set", *change, stdin=stdin).returncode == 0
    before = both_copies(env)
    r = dmctl(env, "import", "-", stdin=shown)
    assert r.returncode == 1
    assert r.stderr == f"dmctl: import: {place}: masked, and the device holds no secret there " \
                       "to keep\n"
    assert not any(s in r.stderr + r.stdout for s in SECRETS)
    assert both_copies(env) == before


def test_masked_backup_on_a_new_device_is_refused_and_the_mask_is_no_secret(every_secret,
                                                                             tmp_path):
    shown = dmctl(every_secret, "export").stdout
    fresh = dict(every_secret, CMS_STATE_DIR=str(tmp_path / "new-device"))
    before = both_copies(fresh)
    r = dmctl(fresh, "import", "-", stdin=shown)
    assert r.returncode == 1 and 'wifi[0].wpaPsk (interface "wl0")' in r.stderr, r.stderr
    assert both_copies(fresh) == before
    # Set as a secret, the mask text could not be told from a masked one.
    for path in ("wifi.wl0.wpaPsk", "wifi.wl0.keys1.0"):
        r = dmctl(fresh, "set", path + "=-", stdin="********\n")
        assert r.returncode == 1 and r.stderr.count("\n") == 1, r.stderr
    assert both_copies(fresh) == before


BROKEN = [("empty", ""), ("half-written", json.dumps(DOC, indent=1)[:200]),
          ("not-json", "\0" * 64)]


@pytest.mark.parametrize("name,text", BROKEN, ids=[b[0] for b in BROKEN])
def test_broken_working_copy_starts_from_flash(env, name, text):
    # The working copy is not synced: a power cut can leave it like this.
    state = Path(env["CMS_STATE_DIR"])
    assert dmctl(env, "set", "wifi.wl0.ssid=Unsaved").returncode == 0
    (state / "working.json").write_text(text)
    r = dmctl(env, "export", "--secrets")
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == DOC          # what flash holds
    assert both_copies(env) == (DOC, DOC)
    assert json.loads((state / "working.json").read_text()) == DOC


def test_server_starts_on_an_empty_working_copy(env):
    (Path(env["CMS_STATE_DIR"]) / "working.json").write_text("")
    # In a network namespace of its own: it only gets as far as waiting for br0.
    p = subprocess.Popen(["unshare", "-n", str(SERVER)], env=dict(env, CMS_LOG_STDERR="1"),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(2)
        assert p.poll() is None, p.communicate()   # before: exit status 255
    finally:
        p.kill()
        _, err = p.communicate()
    assert err.count("starting again from the flash copy") == 1, err
    assert err.count("\n") == 1, err               # that line, and nothing else
    assert both_copies(env) == (DOC, DOC)


@pytest.mark.parametrize("name", ["working.json", "flash.json", "lock"])
def test_fifo_in_the_state_directory_is_refused_without_hanging(env, name):
    state = Path(env["CMS_STATE_DIR"])
    if name == "flash.json":
        (state / "working.json").unlink()   # flash is read when there is no working copy
    (state / name).unlink()
    os.mkfifo(state / name, 0o600)
    r = subprocess.run([str(DMCTL), "export"], env=env, capture_output=True, text=True,
                       timeout=20)
    assert r.returncode == 1, r
    assert r.stderr.count("\n") == 1 and "not a regular file" in r.stderr, r.stderr
    assert stat.S_ISFIFO(os.lstat(state / name).st_mode)


def test_sync_key_is_a_secret_and_genkey_makes_one(env):
    # Only from standard input; masked unless asked for; checked before stored.
    r = dmctl(env, "set", "sync.key=" + "ab" * 32)
    assert r.returncode == 1 and "ab" * 32 not in r.stderr
    r = dmctl(env, "set", "sync.key=-", "sync.mode=mixed", "--save", stdin="AB" * 32 + "\n")
    assert r.returncode == 0, r.stderr
    work, flash = both_copies(env)
    assert work["sync"] == flash["sync"] == {"enable": 1, "mask": 16383, "mode": "mixed",
                                             "key": "ab" * 32}
    shown = dmctl(env, "export")
    assert "ab" * 32 not in shown.stdout
    assert json.loads(shown.stdout)["sync"]["key"] == "********"
    assert dmctl(env, "get", "sync.key").stdout == "********\n"
    assert dmctl(env, "get", "sync.key", "--secrets").stdout == "ab" * 32 + "\n"
    for bad in ("ab" * 31 + "\n", "xy" * 32 + "\n", "********\n"):
        r = dmctl(env, "set", "sync.key=-", stdin=bad)
        assert r.returncode == 1 and bad.strip() not in r.stderr and len(r.stderr.splitlines()) == 1
    assert dmctl(env, "set", "sync.mode=on").returncode == 1
    assert both_copies(env) == (work, flash)

    # genkey prints a fresh key each time; --save stores one and prints nothing.
    a, b = dmctl(env, "genkey"), dmctl(env, "genkey")
    assert a.returncode == 0 and b.returncode == 0
    assert len(a.stdout) == 65 and all(c in "0123456789abcdef" for c in a.stdout.strip())
    assert a.stdout != b.stdout
    assert both_copies(env) == (work, flash)   # printing stores nothing
    r = dmctl(env, "genkey", "--save")
    assert r.returncode == 0 and r.stdout == "" and r.stderr == ""
    work2, flash2 = both_copies(env)
    assert work2["sync"]["key"] == flash2["sync"]["key"] not in ("ab" * 32, a.stdout.strip())
    assert len(work2["sync"]["key"]) == 64
    assert dmctl(env, "genkey", "extra").returncode == 1

    # An empty line clears the key; the document is then the one it was.
    assert dmctl(env, "set", "sync.key=-", "sync.mode=off", "--save", stdin="\n").returncode == 0
    assert both_copies(env) == (DOC, DOC)


def test_strict_without_a_sync_key_is_refused_unless_the_key_comes_with_it(env):
    """strict without a key would sync nothing: dmctl says so and stores
    nothing, unless the same command sets the key."""
    key = "cd" * 32
    rows = [
        # (name, key held before, arguments, standard input, accepted, mode, key after)
        ("no key", "", ["sync.mode=strict"], None, False, "off", ""),
        ("no key, another change with it", "",
         ["wifi.wl0.ssid=Other", "sync.mode=strict"], None, False, "off", ""),
        ("key emptied in the same command", key, ["sync.key=-", "sync.mode=strict"], "\n",
         False, "off", key),
        ("key in the same command", "", ["sync.key=-", "sync.mode=strict"], key + "\n",
         True, "strict", key),
        ("key held", key, ["sync.mode=strict"], None, True, "strict", key),
        ("mixed without key: plain only", "", ["sync.mode=mixed"], None, True, "mixed", ""),
    ]
    for name, held, args, stdin, accepted, mode, after in rows:
        before = dict(DOC, sync=dict(DOC["sync"], **({"key": held} if held else {})))
        assert dmctl(env, "import", "-", stdin=json.dumps(before)).returncode == 0, name
        assert dmctl(env, "save").returncode == 0, name
        r = dmctl(env, "set", *args, "--save", stdin=stdin)
        assert r.returncode == (0 if accepted else 1), (name, r.stderr)
        work, flash = both_copies(env)
        assert work == flash, name
        assert work["sync"].get("mode", "off") == mode, name
        assert work["sync"].get("key", "") == after, name
        if accepted:
            assert r.stderr == "", name
        else:
            assert work == before, name
            assert r.stderr == ("dmctl: set: sync.mode=strict needs a sync.key: set one in the "
                                "same command (sync.key=- on standard input) or before "
                                "(dmctl genkey --save)\n"), name
    # A strict device's key can still be emptied: it then stops syncing and
    # its daemon says so.
    strict = dict(DOC, sync=dict(DOC["sync"], mode="strict", key=key))
    assert dmctl(env, "import", "-", stdin=json.dumps(strict)).returncode == 0
    r = dmctl(env, "set", "sync.key=-", stdin="\n")
    assert r.returncode == 0, r.stderr
    assert both_copies(env)[0]["sync"] == dict(DOC["sync"], mode="strict")


def test_help_says_sync_enable_is_unused_and_how_to_stop_applying(env):
    r = dmctl(env, "--help")
    assert r.returncode == 0
    text = " ".join(r.stdout.split())
    assert "sync.enable is stored but read by neither wlsyn_server nor wlsyn_client" in text
    assert "set a negative sync.mask" in text
