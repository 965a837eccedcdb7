"""Push-button pairing in lanlab with the real programs: "pair" pressed on a
strict gateway and a factory-new extender (dmctl pair, which starts
wlsyn_pair) gives the extender the household's key and mode (model and
flash), and its daemon then syncs in strict; no frame carries the key, and
the captured exchange opens with nothing a keyless observer has; two
extenders pressed in one window abort, and the gateway with them; a press on
one side only (wlsyn_pair started directly, as a button handler does) ends
in nothing; frames replayed by a third device get it nothing.

The pairing frames are read here with struct and hashlib, and the sealed one
opened through libsodium's own XChaCha20-Poly1305 (ctypes): an implementation
of the documented format independent of the daemons'."""
import ctypes
import hashlib
import os
import re
import struct
import subprocess
import time

from test_sync_support import (EXTENDER, GATEWAY, export, lab, setup_device, start_client,
                               start_server, synced_view, wait_until)
import pcapfile  # noqa: E402  (tools/lanlab, on the path from test_sync_support)
import syncwire as w

KEY = "9c" * 8 + "51ab" * 6 + "0f1e2d3c" * 2 + "77" * 4     # 64 hex digits
PAIR_HELLO, PAIR_OFFER, PAIR_REVEAL, PAIR_KEY = 32, 33, 34, 35
LENGTHS = {PAIR_HELLO: 61, PAIR_OFFER: 93, PAIR_REVEAL: 61, PAIR_KEY: 102}
OVERLAP = "aborted (more than one device is pairing: press again)"
PAIRED_DEADLINE = 8.0   # a bound for a busy machine: the exchange takes about a second
SYNC_DEADLINE = 15.0
SPEED = 20              # faketime factor: the 120 s window in 6 s
OVERLAP_SEC = 10        # another device asking this recently aborts a press
PAIR_LOG = "pair.log"   # wlsyn_pair's output in the state directory, when dmctl starts it

_sodium = ctypes.CDLL("libsodium.so.23")
assert _sodium.sodium_init() >= 0


def xchacha_open(key, nonce, sealed, ad):
    """libsodium's crypto_aead_xchacha20poly1305_ietf_decrypt: bytes, or None."""
    out = ctypes.create_string_buffer(len(sealed))
    n = ctypes.c_ulonglong(0)
    rc = _sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(
        out, ctypes.byref(n), None, sealed, ctypes.c_ulonglong(len(sealed)), ad,
        ctypes.c_ulonglong(len(ad)), nonce, key)
    return out.raw[:n.value] if rc == 0 else None


def xchacha_seal(key, nonce, plain, ad):
    out = ctypes.create_string_buffer(len(plain) + 16)
    n = ctypes.c_ulonglong(0)
    assert _sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(
        out, ctypes.byref(n), plain, ctypes.c_ulonglong(len(plain)), ad,
        ctypes.c_ulonglong(len(ad)), None, nonce, key) == 0
    return out.raw[:n.value]


def kx_as_extender(pk, sk, gateway_pk):
    """crypto_kx_client_session_keys: the key a PAIR_KEY opens with (rx)."""
    rx, tx = ctypes.create_string_buffer(32), ctypes.create_string_buffer(32)
    if _sodium.crypto_kx_client_session_keys(rx, tx, pk, sk, gateway_pk) != 0:
        return None
    return rx.raw


def commitment(pk):
    """BLAKE2b-256 keyed with the public key, as crypto_kdf_derive_from_key
    (id 1, context WLSYNPAI) computes it."""
    return hashlib.blake2b(b"", digest_size=32, key=pk, salt=struct.pack("<Q", 1) + bytes(8),
                           person=b"WLSYNPAI" + bytes(8)).digest()


def secured(model, mode="strict", key=KEY):
    m = dict(model)
    m["sync"] = dict(model["sync"], mode=mode, **({"key": key} if key else {}))
    return m


def status(dev):
    return dev.dmctl("pair", "--status").stdout.strip()


def pair_log(dev):
    try:
        with open(os.path.join(dev.state_dir, PAIR_LOG), errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def pairing_ended(dev):
    """No wlsyn_pair runs on the device any more (a press now starts one)."""
    lock = os.path.join(dev.state_dir, "pair-run")
    return subprocess.run(["flock", "-n", "-s", lock, "true"]).returncode == 0


def sync_of(dev, flash=False):
    s = export(dev, flash=flash)["sync"]
    return s.get("mode", "off"), s.get("key", "")


def pairing_frames(captures):
    """Pairing frames of every capture, each once, in the order sent."""
    seen, out = set(), []
    for cap in captures:
        for ts, f in pcapfile.read_pcap(cap.path):
            if len(f) >= 28 and f[12:14] == b"\x22\x46" and 32 <= w.parse(f)["type"] <= 35:
                if f not in seen:
                    seen.add(f)
                    out.append((ts, f))
    return [f for _, f in sorted(out, key=lambda x: x[0])]


def all_frames(captures):
    return [f for cap in captures for _, f in pcapfile.read_pcap(cap.path)]


def body(f):
    return f[29:w.parse(f)["length"]]


def keyless_keys(frames):
    """Every key an observer without a secret can compute from the exchange."""
    pks = [body(f)[32:64] for f in frames if w.parse(f)["type"] == PAIR_OFFER]
    pks += [body(f)[:32] for f in frames if w.parse(f)["type"] == PAIR_REVEAL]
    commits = [body(f)[:32] for f in frames if w.parse(f)["type"] == PAIR_HELLO]
    out = [bytes(32), b"\xff" * 32] + pks + commits
    for a in pks:
        for b in pks:
            out.append(hashlib.blake2b(a + b, digest_size=32).digest())
            out.append(hashlib.sha256(a + b).digest())
            # the exchange run with a known (zero or public) secret key
            for sk in (bytes(32), a):
                k = kx_as_extender(a, sk, b)
                if k:
                    out.append(k)
    return out


def try_open(frame, key):
    b = body(frame)
    return xchacha_open(key, b[:24], b[24:], frame[:29])


def test_pressed_on_both_pairs_then_syncs_strict_and_no_frame_gives_the_key(tmp_path):
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        caps = [lb.capture(d, str(tmp_path / ("%s.pcap" % d.name))) for d in (gw, ex)]
        setup_device(gw, secured(GATEWAY))
        setup_device(ex, EXTENDER[0])                         # factory-new: off, no key
        start_server(gw)
        start_client(ex)
        assert status(ex) == "idle" and status(gw) == "idle"

        gw.dmctl("pair", "--gateway")
        ex.dmctl("pair")
        wait_until(lambda: status(ex).startswith("paired"), PAIRED_DEADLINE, what="ex paired")
        wait_until(lambda: status(gw).startswith("paired"), 2, what="gw paired")
        # Key and mode in the model and in flash; both programs end.
        assert sync_of(ex) == ("strict", KEY) and sync_of(ex, flash=True) == ("strict", KEY)
        for d in (gw, ex):
            wait_until(lambda: pairing_ended(d), 20, what="%s wlsyn_pair ended" % d.name)
            assert "Paired (code" in pair_log(d), pair_log(d)

        # Then the ordinary secured sync brings the gateway's settings.
        want = synced_view(export(gw))
        wait_until(lambda: synced_view(export(ex, flash=True)) == want, SYNC_DEADLINE,
                   what="ex synced in strict")
        for cap in caps:
            cap.stop()

        frames = pairing_frames(caps)
        types = [w.parse(f)["type"] for f in frames]
        assert set(types) == {PAIR_HELLO, PAIR_OFFER, PAIR_REVEAL, PAIR_KEY}, types
        for f in frames:
            p = w.parse(f)
            assert p["length"] == LENGTHS[p["type"]] and f[28] == 1, p
        hello = next(f for f in frames if w.parse(f)["type"] == PAIR_HELLO)
        offer = next(f for f in frames if w.parse(f)["type"] == PAIR_OFFER)
        reveal = next(f for f in frames if w.parse(f)["type"] == PAIR_REVEAL)
        sealed = next(f for f in frames if w.parse(f)["type"] == PAIR_KEY)
        assert w.parse(hello)["dst"] == "FF:FF:FF:FF:FF:FF" == w.parse(offer)["dst"]
        assert w.parse(reveal)["dst"] == gw.mac.upper() and w.parse(sealed)["dst"] == ex.mac.upper()
        # The offer answers the hello's commitment, which the revealed key meets.
        assert body(offer)[:32] == body(hello)[:32] == commitment(body(reveal))
        # Both sides show the same 6-digit code (of the session key: not
        # computable from the frames).
        assert status(ex) == status(gw)
        assert re.fullmatch(r"paired \(code \d{6}\)", status(ex)), status(ex)
        # The gateway's household view says so too.
        r = gw.exec(["household", "--no-plc"])
        assert r.returncode == 0, r.stderr.decode()
        assert r.stdout.decode().splitlines()[-1] == "pairing: " + status(gw), r.stdout.decode()

        # No frame on the LAN carries the key, in bytes or in text.
        raw = bytes.fromhex(KEY)
        for f in all_frames(caps):
            assert raw not in f and KEY.encode() not in f and KEY.upper().encode() not in f
        # The sealed key opens with nothing computed from what crossed the LAN ...
        for k in keyless_keys(frames):
            assert try_open(sealed, k) is None
        # ... while the same opening routine does open a frame sealed as documented.
        probe_key, nonce = os.urandom(32), os.urandom(24)
        probe = sealed[:29] + nonce + xchacha_seal(probe_key, nonce, b"\x02" + raw, sealed[:29])
        assert try_open(probe, probe_key) == b"\x02" + raw


def test_two_extenders_in_one_window_both_abort_and_neither_has_a_key():
    with lab(extenders=2) as lb:
        gw, exs = lb.gateway, lb.extenders
        setup_device(gw, secured(GATEWAY))
        for ex, model in zip(exs, EXTENDER):
            setup_device(ex, model)
        start_server(gw)
        for ex in exs:
            start_client(ex)
        for ex in exs:
            ex.dmctl("pair")
        for ex in exs:
            wait_until(lambda: status(ex) == OVERLAP, PAIRED_DEADLINE, what="%s aborted" % ex.name)
        for ex in exs:
            assert sync_of(ex) == ("off", "") and sync_of(ex, flash=True) == ("off", "")
            wait_until(lambda: pairing_ended(ex), 20, what="%s wlsyn_pair ended" % ex.name)
            assert "Pairing aborted: more than one device is pairing: press again." in pair_log(ex)

        # The gateway pressed while two extenders ask (two MACs of the peer,
        # each with a commitment of its own) aborts too and sends no key.
        gw.dmctl("pair", "--gateway")
        wait_until(lambda: status(gw).startswith("waiting"), PAIRED_DEADLINE, what="gw waiting")
        peer = lb.peer()
        got = []
        for last in (0x01, 0x02):
            src = "02:00:00:00:77:%02x" % last
            peer.send(w.build("FF:FF:FF:FF:FF:FF", src, PAIR_HELLO, b"\x01" + os.urandom(32),
                              nul=False))
            got += peer.frames(1.0)
        wait_until(lambda: status(gw) == OVERLAP, PAIRED_DEADLINE, what="gw aborted")
        assert not [f for f in got if len(f) >= 28 and w.parse(f)["type"] == PAIR_KEY]
        wait_until(lambda: pairing_ended(gw), 20, what="gw wlsyn_pair ended")
        assert "Pairing aborted: more than one device is pairing: press again." in pair_log(gw)


def test_a_press_on_one_side_only_ends_in_nothing_after_the_window():
    # Rows: which side is pressed, its model, the status it ends with.
    rows = [
        ("extender", EXTENDER[0], "aborted (no gateway answered in 120 s)"),
        ("gateway", GATEWAY, "aborted (no extender asked in 120 s)"),
    ]
    for side, model, want in rows:
        with lab(extenders=1) as lb:
            gw, ex = lb.gateway, lb.extenders[0]
            setup_device(gw, model if side == "gateway" else secured(GATEWAY))
            setup_device(ex, model if side == "extender" else EXTENDER[1])
            start_server(gw, faketime_speed=SPEED)
            start_client(ex, faketime_speed=SPEED)
            pressed = ex if side == "extender" else gw
            # As a button handler starts it (faketime: the window in 6 s).
            h = pressed.start("wlsyn_pair", ["--" + side, "-v", "1"], faketime_speed=SPEED)
            wait_until(lambda: status(pressed).startswith("waiting"), 10, what="waiting")
            wait_until(lambda: status(pressed) == want, 30, what="%s window over" % side)
            assert h.wait(30) == 1, h.log_text()  # it ends, not paired
            assert sync_of(ex) == ("off", "") and sync_of(ex, flash=True) == ("off", "")
            # A gateway without a key makes one only for a pairing that happens.
            if side == "gateway":
                assert sync_of(gw, flash=True) == ("off", "")


def test_frames_replayed_by_a_third_device_get_it_nothing(tmp_path):
    with lab(extenders=2) as lb:
        gw, (ex0, ex1) = lb.gateway, lb.extenders
        caps = [lb.capture(d, str(tmp_path / ("%s.pcap" % d.name))) for d in (gw, ex0)]
        setup_device(gw, secured(GATEWAY))
        setup_device(ex0, EXTENDER[0])
        setup_device(ex1, EXTENDER[1])
        start_server(gw)
        start_client(ex0)
        start_client(ex1)
        gw.dmctl("pair", "--gateway")
        ex0.dmctl("pair")
        wait_until(lambda: status(ex0).startswith("paired"), PAIRED_DEADLINE, what="ex0 paired")
        for cap in caps:
            cap.stop()
        frames = pairing_frames(caps)
        by_type = {w.parse(f)["type"]: f for f in frames}
        peer = lb.peer()
        mine = w.mac_bytes(peer.mac)

        # To a new extender pressed later: the gateway's offer and key frames,
        # as captured and re-addressed to it.
        time.sleep(OVERLAP_SEC + 1)  # ex0's hellos no longer count against ex1's press
        ex1.dmctl("pair")
        wait_until(lambda: status(ex1).startswith("waiting"), PAIRED_DEADLINE, what="ex1 waiting")
        for f in (by_type[PAIR_KEY], by_type[PAIR_OFFER]):
            peer.send(f)
            peer.send(w.mac_bytes(ex1.mac) + f[6:])
        time.sleep(2)
        # ex1 got nothing: no key, not paired.
        assert not status(ex1).startswith("paired")
        assert sync_of(ex1) == ("off", "") and sync_of(ex1, flash=True) == ("off", "")
        time.sleep(OVERLAP_SEC + 1)  # ex1's hellos no longer count against the next press

        # To the gateway pressed again: the extender's hello and reveal, sent as
        # the peer's own; what the gateway sends back opens with nothing the peer has.
        wait_until(lambda: pairing_ended(gw), 20, what="gw's first wlsyn_pair ended")
        gw.dmctl("pair", "--gateway")
        wait_until(lambda: status(gw).startswith("waiting"), PAIRED_DEADLINE, what="gw waiting")
        got = []
        for t in (PAIR_HELLO, PAIR_REVEAL):
            f = by_type[t]
            dst = f[:6] if t == PAIR_HELLO else w.mac_bytes(gw.mac)
            peer.send(dst + mine + f[12:])
            got += peer.frames(1.5)
        answers = [f for f in got if len(f) >= 28 and w.parse(f)["type"] == PAIR_KEY]
        assert answers, "the gateway answered the replayed reveal"
        for f in answers:
            for k in keyless_keys(frames + got):
                assert try_open(f, k) is None
        raw = bytes.fromhex(KEY)
        assert all(raw not in f for f in got)
